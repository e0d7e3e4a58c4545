// The whole-process figures: starts the tray and a bare Qt window, interleaved, on a virtual X server with a window
// manager, and takes every time from X events (windows mapped, moved, unmapped) and every cost from /proc (the
// main thread's run time, resident memory, voluntary context switches), never from what the programs print.
//
//   nuvaki-bench-driver --tray PROGRAM --bare PROGRAM --json FILE [--rounds N] [--only PART,...]
//   nuvaki-bench-driver --make-store FOLDER --items N     (one store as the runs use, its files in FOLDER too, to
//                                                          profile a tray on it)
//
// PART: start (start and show), second (a second start handing over), wake-ups, render, large; all by default.

#include "Fixture.h"
#include "Machine.h"
#include "ProcStat.h"
#include "XWatch.h"
#include "support/XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The C library's own environment array, which environmentFor copies from; it ends with a null
// pointer.
extern char** environ;

namespace {

// The main thread is idle once it has not run for this long.
constexpr double kQuiet = 0.05;
// Resident memory is read this long after the state it belongs to was reached.
constexpr double kSettle = 0.5;
constexpr double kWakeUpWindow = 10.0;
constexpr int kLargeListRounds = 2;
// Applies to each wait in ready() by itself: up to 60 s for the window and up to 60 s more for the
// idle main thread.
constexpr double kStartTimeout = 60.0;
// Observed recognises a tray by this size. The bare window has the same fixed size, which is why
// it is waited for as Role::tray; changing one without the other makes its starts time out.
constexpr QSize kTraySize{156, 338};
// Used both to recognise the handle's window and to aim the pointer at its middle.
constexpr QSize kHandleSize{14, 72};
// How much wider than its content a panel's window may be.
constexpr int kSlideRoom = 40;
// Where the pointer rests when it is away from the tray.
constexpr int kAwayX = 400;
constexpr int kAwayY = 300;

// Takes its values by copy because it sorts them. An even count gives the mean of the middle two:
// 3, 1, 10, 2 sorts to 1, 2, 3, 10 and gives 2.5. No values give NaN, which Results writes as
// null.
double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
}

// What the run keeps for the report, in the form the in-process benchmarks write.
class Results final {
public:
    // Prints the figure at once and keeps it for the JSON file. JSON has no NaN, so a figure that
    // could not be taken is stored as null, while its entry stays. The key and the number of
    // samples are left out when not given.
    void reading(const QString& group, const QString& label, double value, const QString& unit,
                 const std::string& key = {}, int samples = 0)
    {
        std::printf("  %-64s %10.3f %s\n", qPrintable(label), value, qPrintable(unit));
        std::fflush(stdout);
        QJsonObject entry{{QStringLiteral("type"), QStringLiteral("reading")},
                          {QStringLiteral("case"), group},
                          {QStringLiteral("label"), label},
                          {QStringLiteral("value"), std::isfinite(value) ? QJsonValue(value) : QJsonValue()},
                          {QStringLiteral("unit"), unit}};
        if (samples > 0)
            entry.insert(QStringLiteral("samples"), samples);
        if (!key.empty())
            entry.insert(QStringLiteral("key"), QString::fromStdString(key));
        m_entries.append(entry);
    }
    // unit: that of a and b.
    void ratio(const QString& group, const QString& label, double a, double b, const std::string& key = {},
               const QString& unit = {})
    {
        // The test also fails for a NaN baseline, so a missing, zero or negative baseline gives
        // NaN rather than an infinite or misleading ratio.
        const double r = b > 0 ? a / b : std::nan("");
        std::printf("  %-64s %10.2f x\n", qPrintable(label), r);
        std::fflush(stdout);
        QJsonObject entry{{QStringLiteral("type"), QStringLiteral("ratio")},
                          {QStringLiteral("case"), group},
                          {QStringLiteral("label"), label},
                          {QStringLiteral("value"), std::isfinite(r) ? QJsonValue(r) : QJsonValue()},
                          {QStringLiteral("subject"), a},
                          {QStringLiteral("baseline"), b}};
        if (!unit.isEmpty())
            entry.insert(QStringLiteral("unit"), unit);
        if (!key.empty())
            entry.insert(QStringLiteral("key"), QString::fromStdString(key));
        m_entries.append(entry);
    }
    // How the figures were taken, for the report.
    void note(const QString& text) { m_notes.append(text); }
    QJsonArray entries() const { return m_entries; }
    QJsonArray notes() const { return m_notes; }

private:
    QJsonArray m_entries;
    QJsonArray m_notes;
};

// The environment every program started here gets: the same for the tray and the bare window.
std::vector<std::string> environmentFor(const QByteArray& display, const QString& home, bool offscreen)
{
    std::vector<std::string> env;
    // Taken out of the inherited environment so that the caller's display, folders, scaling and
    // logging do not reach the measured programs. Some are set anew below; removing them first
    // keeps a name from appearing twice, where the program might read the old value.
    const std::vector<std::string> dropped = {"DISPLAY",
                                              "HOME",
                                              "XDG_CONFIG_HOME",
                                              "XDG_DATA_HOME",
                                              "XDG_CACHE_HOME",
                                              "QT_QPA_PLATFORM",
                                              "WAYLAND_DISPLAY",
                                              "QT_SCALE_FACTOR",
                                              "DBUS_SESSION_BUS_ADDRESS",
                                              "NUVAKI_REDUCE_MOTION",
                                              "QT_LOGGING_RULES"};
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // An entry without an equals sign is taken whole as the name, since find then returns
        // npos.
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(dropped.begin(), dropped.end(), name) == dropped.end())
            env.push_back(entry);
    }
    const std::string h = QFile::encodeName(home).toStdString();
    // Just one of the two is set: an offscreen program gets no DISPLAY, and one on the X server
    // gets no platform override.
    if (offscreen)
        env.push_back("QT_QPA_PLATFORM=offscreen");
    else
        env.push_back("DISPLAY=" + display.toStdString());
    env.push_back("HOME=" + h);
    env.push_back("XDG_CONFIG_HOME=" + h + "/.config");
    env.push_back("XDG_DATA_HOME=" + h + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + h + "/.cache");
    // No session bus: libdbus must not start one, and no desktop service answers.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/nuvaki-bench-bus");
    // Set to a fixed value, so that the caller's own setting does not decide whether the tray
    // slides, which show() looks at.
    env.push_back("NUVAKI_REDUCE_MOTION=0");
    return env;
}

// A program started by the driver; stopped with it.
class Child final {
public:
    // Forks and starts argv[0] with the given environment. execve searches no PATH, so argv[0]
    // must be a path to the program. A failed exec ends the child with 127, which wait() reports
    // as a failure; a failed fork leaves pid at -1, and wait() and stop() then do nothing.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    {
        // Both pointer arrays are built before the fork, so that the child only makes system calls
        // before its exec. They point into the caller's strings, which outlive the constructor.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> vars;
        for (const std::string& v : env)
            vars.push_back(const_cast<char*>(v.c_str()));
        vars.push_back(nullptr);
        // Taken before the fork, so that every start time includes the fork, the exec and the
        // loading of the program.
        started = XWatch::now();
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The child's output goes nowhere, which keeps it out of the driver's own table of
            // figures.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execve(args[0], args.data(), vars.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the program to end by itself; its processor time comes with it.
    std::optional<double> wait(double* cpuSeconds)
    {
        // Blocks without a time limit, so it suits programs that end by themselves. wait4 gives
        // the user and system time of this one child, where getrusage would add up all children
        // reaped so far.
        int status = 0;
        rusage usage{};
        if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid)
            return std::nullopt;
        const double ended = XWatch::now();
        // The process is reaped and its number may be used again, so stop() must not signal it.
        pid = -1;
        *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // A crash or a non-zero exit gives no time, though cpuSeconds has been filled in by then.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return ended - started;
    }

    // Asks with SIGTERM, then looks every 10 ms up to 300 times, about 3 s, before it kills. It
    // returns only once the process is reaped, so a stopped program no longer competes with the
    // next one measured.
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            // With WNOHANG, waitpid returns 0 while the child still runs, so only its own number
            // means that it has ended.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            ::usleep(10000);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // Above zero only while there is a child to signal or reap. Observed copies it when made and
    // does not follow later changes.
    pid_t pid = -1;
    double started = 0;
};

// What a window is taken for, judged by its size alone in Observed::roleOf.
enum class Role { tray, handle, other };

// Follows one process: its windows from the X events, and whether its main thread is running.
class Observed final {
public:
    // Copies the process number, so the child must already be started. Reading begins at the first
    // X event of the whole run, so windows mapped before this object was made are not missed;
    // events of other processes are skipped by their number. Several of these can share one
    // XWatch, as each keeps its own place in the list.
    Observed(XWatch& x, const Child& child)
        : m_x(x)
        , m_pid(child.pid)
        , m_lastRun(0)
        , m_lastChange(child.started)
    {
    }

    // Reads the X events and /proc once, waiting up to a millisecond.
    void step()
    {
        // The events come first, then the run time, then the clock. A window seen mapped in this
        // step therefore goes with a run time read just after its event was fetched.
        m_x.pump(1);
        const double run = ProcStat::mainThreadRun(m_pid);
        const double now = XWatch::now();
        // A negative run time counts as the end of the process. m_gone is not set back, so from
        // then on waitFor succeeds only if its condition already holds.
        if (run < 0) {
            m_gone = true;
            return;
        }
        // The change is stamped with the moment it was noticed, which is why the steps have to be
        // short: a longer gap between two steps would move the end of the work later by as much.
        if (run != m_lastRun) {
            m_lastRun = run;
            m_lastChange = now;
        }
        const auto& events = m_x.events();
        for (; m_seen < events.size(); ++m_seen) {
            const XWatch::Event& e = events[m_seen];
            if (e.pid != m_pid)
                continue;
            // Windows of one process with the same role share one record, and a later event
            // overwrites what an earlier one left.
            const Role role = roleOf(e);
            Window& w = m_windows[role];
            if (e.kind == XWatch::Event::Kind::map) {
                w.mapped = true;
                w.mappedAt = e.at;
                w.maps++;
                w.x = e.x;
                w.y = e.y;
                // Places are counted afresh for each showing, so an earlier slide cannot make a
                // later jump look like one.
                w.xs.clear();
            } else if (e.kind == XWatch::Event::Kind::unmap) {
                w.mapped = false;
                w.unmappedAt = e.at;
            } else {
                w.x = e.x;
                w.y = e.y;
                w.lastMoveAt = e.at;
                // Only new x positions are added: moves to 180, 170, 170 and 160 leave three
                // entries. A purely vertical move adds none.
                if (std::find(w.xs.begin(), w.xs.end(), e.x) == w.xs.end())
                    w.xs.push_back(e.x);
            }
        }
    }

    // Steps until the condition holds; false when the time ran out or the process ended.
    bool waitFor(const std::function<bool()>& condition, double timeout)
    {
        // The condition is looked at before the time limit and before m_gone. One that already
        // holds succeeds with no step at all, and one that comes true in the last step still
        // counts.
        const double until = XWatch::now() + timeout;
        while (!condition()) {
            if (m_gone || XWatch::now() > until)
                return false;
            step();
        }
        return true;
    }

    // Waits until the main thread has been idle for kQuiet after the given moment; returns when its work ended.
    std::optional<double> idleAfter(double since, double timeout)
    {
        // Counts the quiet time from the later of the two moments. With since at 10.00 s and the
        // last run at 10.12 s it succeeds at about 10.17 s and returns 10.12 s, so the quiet
        // stretch itself is not part of any figure. If the thread has not run after since, since
        // itself is returned.
        if (!waitFor([&] { return XWatch::now() - std::max(m_lastChange, since) >= kQuiet; }, timeout))
            return std::nullopt;
        return std::max(m_lastChange, since);
    }

    void pause(double seconds)
    {
        // A condition that never holds, so this keeps stepping until the time is up or the process
        // ends. A plain sleep would leave run-time changes unseen until its end and stamp them too
        // late.
        waitFor([] { return false; }, seconds);
    }

    struct Window {
        bool mapped = false;
        int maps = 0;
        double mappedAt = 0;
        double unmappedAt = 0;
        // A new map does not reset it, so it may be older than mappedAt when the window has not
        // moved since. idleAfter copes with that by taking the later of it and the last run.
        double lastMoveAt = 0;
        int x = 0;
        int y = 0;
        // The distinct places the window took since it was last mapped.
        std::vector<int> xs;
    };
    // Makes an empty, unmapped record for a role not seen yet, hence not const. The reference
    // stays valid while other roles are added, as std::map does not move its elements, and it
    // shows later steps' changes.
    const Window& window(Role role) { return m_windows[role]; }
    // The total so far as of the last step, not read anew; callers take differences of two such
    // values.
    double mainRun() const { return m_lastRun; }
    pid_t pid() const { return m_pid; }

private:
    // By size: a panel's window may be wider than its content by the room its content slides in.
    static Role roleOf(const XWatch::Event& e)
    {
        // A height of 338 and a width from 156 to 196 is a tray; a height of 72 and a width from
        // 14 to 54 is a handle. The height must match exactly, the width may exceed the content by
        // kSlideRoom.
        if (e.height == kTraySize.height() && e.width >= kTraySize.width() && e.width <= kTraySize.width() + kSlideRoom)
            return Role::tray;
        if (e.height == kHandleSize.height() && e.width >= kHandleSize.width() &&
            e.width <= kHandleSize.width() + kSlideRoom)
            return Role::handle;
        return Role::other;
    }

    XWatch& m_x;
    pid_t m_pid;
    double m_lastRun;
    double m_lastChange;
    // Index of the next event to read. It relies on the event list only growing while this object
    // lives.
    size_t m_seen = 0;
    bool m_gone = false;
    std::map<Role, Window> m_windows;
};

struct Programs {
    std::string tray;
    std::string bare;
    QByteArray display;
    QString home;
};

// One configuration of the tray: its store, and what its start is waited for.
struct Config {
    // Also becomes the end of the result keys, as in start-500, so renaming a configuration
    // renames its keys.
    QString name;
    int items = 0;
    QString store;
    // The size of the store's items.json in bytes, which memory figures are set against.
    qint64 listBytes = 0;
};

// Runs the parts of the benchmark one after another. Each part starts its own programs and hands
// its medians to Results; startAndShow and largeList also fill m_growth, so growth() has to come
// after them.
class Driver final {
public:
    Driver(Programs programs, XWatch& x, Results& results)
        : m_p(std::move(programs))
        , m_x(x)
        , m_r(results)
    {
    }

    // The returned Child owns the process: when the pointer goes out of scope the tray is stopped,
    // which is how a round ends even when it is left early.
    std::unique_ptr<Child> startTray(const Config& config)
    {
        return std::make_unique<Child>(
            std::vector<std::string>{m_p.tray, "--store", QFile::encodeName(config.store).toStdString()},
            environmentFor(m_p.display, m_p.home, false));
    }
    std::unique_ptr<Child> startBare()
    {
        return std::make_unique<Child>(std::vector<std::string>{m_p.bare},
                                       environmentFor(m_p.display, m_p.home, false));
    }

    // Start to ready: the window it shows at start mapped (none for an empty tray), then its main thread idle.
    std::optional<double> ready(Observed& o, const Child& child, std::optional<Role> window)
    {
        // Expects an Observed made for this same child. Passing no window skips the first wait,
        // and the idle time is then counted from the start of the process.
        if (window && !o.waitFor([&] { return o.window(*window).mapped; }, kStartTimeout))
            return std::nullopt;
        const auto idle = o.idleAfter(window ? o.window(*window).mappedAt : child.started, kStartTimeout);
        if (!idle)
            return std::nullopt;
        // A program started at 5.00 s whose window maps at 5.20 s and whose main thread last runs
        // at 5.26 s was ready after 0.26 s.
        return *idle - child.started;
    }

    // The pointer moves onto the handle: time until the tray is mapped, the main thread's work until then and until
    // the slide has ended, and whether the tray slid (took several places) rather than jumped.
    struct Show {
        // Seconds on the clock, unlike the two figures of work below, which are seconds the main
        // thread actually ran.
        double latency;
        double workToMap;
        double work;
        bool slid;
    };
    std::optional<Show> show(Observed& o)
    {
        const Observed::Window& handle = o.window(Role::handle);
        if (!handle.mapped)
            return std::nullopt;
        // Callers let the tray settle first, so that the difference to this value holds the work
        // of the show and not the rest of the start.
        const double runBefore = o.mainRun();
        const double at = XWatch::now();
        // The middle of the handle: with its window at 780, 100 the pointer goes to 787, 136. The
        // handle has to be mapped, as its place comes from its last event.
        m_x.warpPointer(handle.x + kHandleSize.width() / 2, handle.y + kHandleSize.height() / 2);
        // The time check rules out a showing from before the pointer moved.
        if (!o.waitFor([&] { return o.window(Role::tray).mapped && o.window(Role::tray).mappedAt >= at; }, 30))
            return std::nullopt;
        const double mapped = o.window(Role::tray).mappedAt;
        const double runAtMap = o.mainRun();
        // The slide lasts 0.2 s: the work is over once the tray has stopped moving and the main thread is idle.
        o.pause(0.25);
        // The wait starts at the last move seen, so a pause between two steps of the slide is less
        // likely to be taken for its end.
        const auto idle = o.idleAfter(o.window(Role::tray).lastMoveAt, 10);
        if (!idle)
            return std::nullopt;
        // Three different x positions are needed to count as a slide, because a jump can give one
        // or two.
        return Show{mapped - at, runAtMap - runBefore, o.mainRun() - runBefore, o.window(Role::tray).xs.size() >= 3};
    }

    // Moves the pointer away and waits until the tray has tucked itself back to its handle.
    bool tuckAway(Observed& o)
    {
        m_x.warpPointer(kAwayX, kAwayY);
        // Both are asked for: a tray that vanished without its handle coming back leaves nothing
        // to show or drag to.
        if (!o.waitFor([&] { return !o.window(Role::tray).mapped && o.window(Role::handle).mapped; }, 10))
            return false;
        // Waits for the work of tucking away to end too, so that it does not run into the next
        // measurement.
        return o.idleAfter(XWatch::now(), 5).has_value();
    }

    // A drag starts elsewhere (the left button held, then a source takes XdndSelection): time until the tray is
    // mapped.
    std::optional<double> dragNoticed(Observed& o)
    {
        runTool({"xdotool", "mousedown", "1"});
        // The press comes before the clock starts, with a moment for it to arrive, so the latency
        // covers only the time from the taken selection.
        o.pause(0.1);
        const double at = XWatch::now();
        m_x.ownDragSelection(true);
        const bool mapped =
            o.waitFor([&] { return o.window(Role::tray).mapped && o.window(Role::tray).mappedAt >= at; }, 5);
        // Means something only if the tray was mapped, and is thrown away below if not. It is read
        // before the button is released, as the release may change the windows again.
        const double latency = o.window(Role::tray).mappedAt - at;
        // The button and the selection are given back before the early return, so that a missed
        // drag does not leave them held for the following rounds.
        runTool({"xdotool", "mouseup", "1"});
        m_x.ownDragSelection(false);
        if (!mapped)
            return std::nullopt;
        return latency;
    }

    // Looks the tool up on PATH itself, because Child does not. It waits for the tool to end and
    // drops the outcome; no X events are read meanwhile.
    void runTool(const std::vector<std::string>& argv)
    {
        const std::string path = QStandardPaths::findExecutable(QString::fromStdString(argv[0])).toStdString();
        std::vector<std::string> full = argv;
        full[0] = path;
        Child tool(full, environmentFor(m_p.display, m_p.home, false));
        double cpu = 0;
        tool.wait(&cpu);
    }

    // Collects all samples by the name of the configuration, then reports medians. configs[1] must
    // exist and hold items, as it is the smallest tray that the others' work is compared with.
    void startAndShow(const std::vector<Config>& configs, int rounds, int heavyRounds)
    {
        std::map<QString, std::vector<double>> starts, rssTucked, rssShown, showLatency, showWorkToMap, showWork;
        std::map<QString, int> shows, slid;
        std::vector<double> bareStarts, bareRss, barePss, drags;
        std::map<QString, std::vector<double>> pssShown;
        // Counts tries, not successes; the slowest drag is reported only when the two agree.
        int dragTries = 0;
        for (int round = 0; round < rounds; ++round) {
            // The bare window and each tray in turn, so that every figure and its baseline see the same machine.
            for (int c = -1; c < int(configs.size()); ++c) {
                // The index -1 stands for the bare window, which therefore starts every round.
                if (c < 0) {
                    auto child = startBare();
                    Observed o(m_x, *child);
                    if (const auto t = ready(o, *child, Role::tray)) {
                        bareStarts.push_back(*t);
                        o.pause(kSettle);
                        bareRss.push_back(ProcStat::rssMiB(child->pid));
                        barePss.push_back(ProcStat::pssMiB(child->pid));
                    }
                    continue;
                }
                const Config& config = configs[size_t(c)];
                // The big stores sit out the later rounds: with 5 rounds and 2 heavy ones, the
                // 10,000-item store is measured in rounds 0 and 1 only.
                if (config.items >= 10000 && round >= heavyRounds)
                    continue;
                // The pointer may still rest on the handle's place from the show before, which
                // would bring the new tray out during its start.
                m_x.warpPointer(kAwayX, kAwayY);
                auto child = startTray(config);
                Observed o(m_x, *child);
                // An empty tray maps no window at start, so there is none to wait for.
                const auto t = ready(o, *child, config.items > 0 ? std::optional(Role::handle) : std::nullopt);
                if (!t) {
                    std::fprintf(stderr, "the tray on %s did not become ready\n", qPrintable(config.name));
                    continue;
                }
                starts[config.name].push_back(*t);
                // Without a handle nothing can be tucked or shown, so an empty tray gives its
                // start time only.
                if (config.items == 0)
                    continue;
                o.pause(kSettle);
                rssTucked[config.name].push_back(ProcStat::rssMiB(child->pid));
                const auto s = show(o);
                // Counted before the result is known, so a failed show lowers the share of shows
                // that slid.
                shows[config.name]++;
                if (!s) {
                    std::fprintf(stderr, "the tray on %s did not show\n", qPrintable(config.name));
                    continue;
                }
                showLatency[config.name].push_back(s->latency);
                showWorkToMap[config.name].push_back(s->workToMap);
                showWork[config.name].push_back(s->work);
                slid[config.name] += s->slid ? 1 : 0;
                o.pause(kSettle);
                rssShown[config.name].push_back(ProcStat::rssMiB(child->pid));
                pssShown[config.name].push_back(ProcStat::pssMiB(child->pid));
                // Drags are tried on the 500-item store alone. The tray is out after the show
                // above and has to go back first, or there would be no new map to time.
                if (config.items == 500) {
                    ++dragTries;
                    if (tuckAway(o)) {
                        if (const auto d = dragNoticed(o))
                            drags.push_back(*d);
                    }
                }
            }
        }

        const QString g = QStringLiteral("start and show");
        const double bareStart = median(bareStarts);
        const double bareMem = median(bareRss);
        m_r.reading(g, QStringLiteral("bare window: start to ready"), bareStart, QStringLiteral("s"), {},
                    int(bareStarts.size()));
        m_r.reading(g, QStringLiteral("bare window: resident memory"), bareMem, QStringLiteral("MiB"), {},
                    int(bareRss.size()));
        for (const Config& config : configs) {
            const QString& n = config.name;
            const QByteArray k = n.toLatin1();
            const std::string startKey = "start-" + k.toStdString();
            // Entered in the order of the fields of Sizes. For the empty tray the memory and the
            // show are medians of nothing, so NaN, and growth() leaves them out.
            m_growth[config.items] = {median(starts[n]), median(rssTucked[n]) - bareMem, median(showWork[n]),
                                      double(config.listBytes), bareStart};
            m_r.reading(g, QStringLiteral("tray, %1: start to ready").arg(n), median(starts[n]), QStringLiteral("s"),
                        {}, int(starts[n].size()));
            m_r.ratio(g, QStringLiteral("start to ready, %1 / bare window").arg(n), median(starts[n]), bareStart,
                      startKey, QStringLiteral("s"));
            if (config.items == 0)
                continue;
            m_r.reading(g, QStringLiteral("resident memory over the bare window, tucked, %1").arg(n),
                        median(rssTucked[n]) - bareMem, QStringLiteral("MiB"), "rss-tucked-" + k.toStdString(),
                        int(rssTucked[n].size()));
            m_r.ratio(g, QStringLiteral("resident memory, tucked, %1 / bare window").arg(n), median(rssTucked[n]),
                      bareMem, {}, QStringLiteral("MiB"));
            m_r.reading(g, QStringLiteral("resident memory over the bare window, shown, %1").arg(n),
                        median(rssShown[n]) - bareMem, QStringLiteral("MiB"), "rss-shown-" + k.toStdString(),
                        int(rssShown[n].size()));
            // The proportional set size splits a shared page among the processes that map it, so
            // libraries used by several programs weigh less here than in the resident memory.
            m_r.reading(g, QStringLiteral("proportional set size over the bare window's, shown, %1").arg(n),
                        median(pssShown[n]) - median(barePss), QStringLiteral("MiB"), "pss-shown-" + k.toStdString(),
                        int(pssShown[n].size()));
            m_r.reading(g, QStringLiteral("show, %1: pointer on the handle to tray mapped").arg(n),
                        median(showLatency[n]), QStringLiteral("s"), "show-latency-" + k.toStdString(),
                        int(showLatency[n].size()));
            m_r.reading(g, QStringLiteral("show, %1: main-thread work until mapped").arg(n), median(showWorkToMap[n]),
                        QStringLiteral("s"), {}, int(showWorkToMap[n].size()));
            m_r.reading(g, QStringLiteral("show, %1: main-thread work until the slide ended").arg(n),
                        median(showWork[n]), QStringLiteral("s"), "show-work-" + k.toStdString(),
                        int(showWork[n].size()));
            m_r.reading(g, QStringLiteral("show, %1: most main-thread work of one show").arg(n), maximum(showWork[n]),
                        QStringLiteral("s"));
            // For configs[1] itself this is 1 by definition; the larger stores show how far the
            // work of a show depends on the number of items.
            m_r.ratio(g, QStringLiteral("show, %1: main-thread work / the same at the smallest tray").arg(n),
                      median(showWork[n]), median(showWork[configs[1].name]), {}, QStringLiteral("s"));
            m_r.ratio(g, QStringLiteral("show, %1: shows that slid / shows").arg(n), slid[n], shows[n],
                      "show-slid-" + k.toStdString());
        }
        const QString d = QStringLiteral("drag noticed");
        m_r.reading(d, QStringLiteral("XdndSelection taken to tray mapped, median"), median(drags), QStringLiteral("s"),
                    "drag-noticed-median", int(drags.size()));
        // One missed drag makes this NaN, as the slowest of those that worked would hide the one
        // that took longer than the time limit.
        m_r.reading(d, QStringLiteral("XdndSelection taken to tray mapped, slowest"),
                    drags.size() == size_t(dragTries) ? maximum(drags) : std::nan(""), QStringLiteral("s"),
                    "drag-noticed-max", int(drags.size()));
    }

    // Wake-ups in 10 s: a tucked tray, a hidden one and the bare window, side by side and left alone.
    void wakeUps(const Config& tucked, const Config& hidden)
    {
        m_x.warpPointer(kAwayX, kAwayY);
        auto bare = startBare();
        auto shelved = startTray(tucked);
        auto gone = startTray(hidden);
        Observed ob(m_x, *bare);
        Observed ot(m_x, *shelved);
        Observed oh(m_x, *gone);
        // The waits run one after another. Nothing is lost for the later programs, as their events
        // stay in the XWatch list until their own Observed reads them.
        const bool readyAll =
            ready(ob, *bare, Role::tray) && ready(ot, *shelved, Role::handle) && ready(oh, *gone, std::nullopt);
        const QString g = QStringLiteral("wake-ups");
        if (!readyAll) {
            std::fprintf(stderr, "the programs for the wake-ups did not become ready\n");
            return;
        }
        // A full second for work that follows a start to die down before the first count.
        ob.pause(2 * kSettle);
        // The counts are taken in the same order before and after the window, so each program's
        // two readings lie about equally far apart.
        const auto b0 = ProcStat::wakeUps(bare->pid);
        const auto t0 = ProcStat::wakeUps(shelved->pid);
        const auto h0 = ProcStat::wakeUps(gone->pid);
        // On Linux the main thread's number equals the process's, so this entry is the main thread
        // alone; a missing one counts as 0.
        const long tm0 = t0.count(shelved->pid) ? t0.at(shelved->pid) : 0;
        ob.pause(kWakeUpWindow);
        const auto b1 = ProcStat::wakeUps(bare->pid);
        const auto t1 = ProcStat::wakeUps(shelved->pid);
        const auto h1 = ProcStat::wakeUps(gone->pid);
        const long tm1 = t1.count(shelved->pid) ? t1.at(shelved->pid) : 0;
        const double bareCount = double(ProcStat::wakeUpsBetween(b0, b1));
        m_r.reading(g, QStringLiteral("bare window, all threads, in 10 s"), bareCount, QStringLiteral("wake-ups"));
        m_r.reading(g, QStringLiteral("tray tucked (%1), all threads, in 10 s").arg(tucked.name),
                    double(ProcStat::wakeUpsBetween(t0, t1)), QStringLiteral("wake-ups"), "wakeups-tucked");
        m_r.reading(g, QStringLiteral("tray tucked (%1), main thread, in 10 s").arg(tucked.name), double(tm1 - tm0),
                    QStringLiteral("wake-ups"));
        m_r.reading(g, QStringLiteral("tray hidden (empty), all threads, in 10 s"),
                    double(ProcStat::wakeUpsBetween(h0, h1)), QStringLiteral("wake-ups"), "wakeups-hidden");
    }

    // --render: wall time against the processor time it took.
    void render(int rounds)
    {
        std::vector<double> walls, cpus;
        const std::string target = QFile::encodeName(m_p.home + QStringLiteral("/render.png")).toStdString();
        for (int i = 0; i < rounds; ++i) {
            // Runs offscreen and ends by itself once the picture is made, so wait() gives both
            // times. The rounds all write to the same file in the temporary home.
            Child child({m_p.tray, "--render", target}, environmentFor(m_p.display, m_p.home, true));
            double cpu = 0;
            const auto wall = child.wait(&cpu);
            // A failed run is left out, and so is one without processor time, which would be no
            // use as a divisor.
            if (!wall || cpu <= 0)
                continue;
            walls.push_back(*wall);
            cpus.push_back(cpu);
        }
        const QString g = QStringLiteral("render");
        m_r.reading(g, QStringLiteral("--render wall time"), median(walls), QStringLiteral("s"), {}, int(walls.size()));
        m_r.reading(g, QStringLiteral("--render processor time"), median(cpus), QStringLiteral("s"), {},
                    int(cpus.size()));
        // Near 1 the program was computing nearly all the time; well above 1 it spent time
        // waiting; below 1 several threads worked at once.
        m_r.ratio(g, QStringLiteral("--render wall / processor time"), median(walls), median(cpus), "render-wall-cpu",
                  QStringLiteral("s"));
    }

    // A second start handing one file to the tray that runs on config's store, from fork to its exit (once the tray
    // said the file is in the saved list), against the bare window's start to ready.
    void secondStart(const Config& config, int rounds)
    {
        m_x.warpPointer(kAwayX, kAwayY);
        // This tray runs through all the rounds; only the bare windows and the second starts come
        // and go.
        auto tray = startTray(config);
        Observed o(m_x, *tray);
        if (!ready(o, *tray, config.items > 0 ? std::optional(Role::handle) : std::nullopt)) {
            std::fprintf(stderr, "the tray on %s did not become ready\n", qPrintable(config.name));
            return;
        }
        const QString file = m_p.home + QStringLiteral("/handed-over.txt");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write("handed over\n") < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return;
        }
        // Flushes the text to the file before any second start is told of it.
        f.close();
        std::vector<double> bareStarts, walls, cpus;
        for (int i = 0; i < rounds; ++i) {
            {
                // The inner block stops the bare window before the second start is timed, so the
                // two do not share the processor.
                auto bare = startBare();
                Observed ob(m_x, *bare);
                if (const auto t = ready(ob, *bare, Role::tray))
                    bareStarts.push_back(*t);
            }
            // Lets the tray finish what the last handover caused. The result is not looked at:
            // after 5 s the round goes on regardless.
            o.idleAfter(XWatch::now(), 5);
            // Names the same store as the running tray and adds the file. wait() gives the time
            // from its fork to its exit.
            Child second({m_p.tray, "--store", QFile::encodeName(config.store).toStdString(),
                          QFile::encodeName(file).toStdString()},
                         environmentFor(m_p.display, m_p.home, false));
            double cpu = 0;
            if (const auto wall = second.wait(&cpu)) {
                walls.push_back(*wall);
                cpus.push_back(cpu);
            } else {
                std::fprintf(stderr, "a second start on %s failed\n", qPrintable(config.name));
            }
        }
        const QString g = QStringLiteral("second start");
        m_r.reading(g, QStringLiteral("bare window: start to ready"), median(bareStarts), QStringLiteral("s"), {},
                    int(bareStarts.size()));
        m_r.reading(g, QStringLiteral("second start handing one file over, %1: fork to exit").arg(config.name),
                    median(walls), QStringLiteral("s"), {}, int(walls.size()));
        m_r.reading(g, QStringLiteral("second start, its processor time"), median(cpus), QStringLiteral("s"), {},
                    int(cpus.size()));
        m_r.ratio(g, QStringLiteral("second start handing one file over / bare window's start"), median(walls),
                  median(bareStarts), "second-start", QStringLiteral("s"));
    }

    // The largest list: its resident memory against the file's size, and its start.
    void largeList(const Config& config, int rounds)
    {
        // Takes its own bare-window samples, so it works without startAndShow having run. The keys
        // for memory and start are fixed to 100000, so it is meant for a list of that size.
        std::vector<double> starts, rss, bareStarts, bareRss, shows;
        for (int i = 0; i < rounds; ++i) {
            {
                auto bare = startBare();
                Observed o(m_x, *bare);
                if (const auto t = ready(o, *bare, Role::tray)) {
                    bareStarts.push_back(*t);
                    o.pause(kSettle);
                    bareRss.push_back(ProcStat::rssMiB(bare->pid));
                }
            }
            m_x.warpPointer(kAwayX, kAwayY);
            auto child = startTray(config);
            Observed o(m_x, *child);
            const auto t = ready(o, *child, Role::handle);
            if (!t) {
                std::fprintf(stderr, "the tray on %s did not become ready\n", qPrintable(config.name));
                continue;
            }
            starts.push_back(*t);
            o.pause(kSettle);
            rss.push_back(ProcStat::rssMiB(child->pid));
            if (const auto s = show(o))
                shows.push_back(s->work);
        }
        const QString g = QStringLiteral("large list");
        // Adds the farthest point to the lines that growth() fits. Here the memory and the start
        // are compared with this part's own bare windows.
        m_growth[config.items] = {median(starts), median(rss) - median(bareRss), median(shows),
                                  double(config.listBytes), median(bareStarts)};
        m_r.reading(g, QStringLiteral("show, %1: main-thread work until the slide ended").arg(config.name),
                    median(shows), QStringLiteral("s"), "show-work-" + config.name.toStdString(), int(shows.size()));
        // Bytes to MiB, the unit of the resident memory it divides: 52,428,800 bytes are 50 MiB.
        const double mib = double(config.listBytes) / (1 << 20);
        m_r.reading(g, QStringLiteral("items.json of %1").arg(config.name), mib, QStringLiteral("MiB"));
        m_r.reading(g, QStringLiteral("resident memory, %1").arg(config.name), median(rss), QStringLiteral("MiB"), {},
                    int(rss.size()));
        m_r.ratio(g, QStringLiteral("resident memory / size of items.json, %1").arg(config.name), median(rss), mib,
                  "list-100000-rss", QStringLiteral("MiB"));
        m_r.ratio(g, QStringLiteral("resident memory over the bare window / size of items.json, %1").arg(config.name),
                  median(rss) - median(bareRss), mib, {}, QStringLiteral("MiB"));
        m_r.reading(g, QStringLiteral("start to ready, %1").arg(config.name), median(starts), QStringLiteral("s"),
                    "list-100000-open", int(starts.size()));
        m_r.ratio(g, QStringLiteral("start to ready, %1 / bare window").arg(config.name), median(starts),
                  median(bareStarts), {}, QStringLiteral("s"));
    }

    // What each figure costs per item: the slope of a least-squares line through the trays of every size measured,
    // the empty one included where it has the figure.
    void growth()
    {
        const QString g = QStringLiteral("growth per item");
        // Takes the field as a pointer to member, so that one fit serves every figure. withEmpty
        // lets the empty tray in, which only the start asks for: memory and show have no value
        // there, and the list's size has to be fitted over the same trays as the memory it is
        // taken from.
        const auto slope = [&](double Sizes::*field, bool withEmpty) {
            std::vector<std::pair<double, double>> points;
            for (const auto& [items, sizes] : m_growth) {
                if ((items > 0 || withEmpty) && std::isfinite(sizes.*field))
                    points.push_back({double(items), sizes.*field});
            }
            // One point has no slope. The figure is then NaN, as when only the large list was run.
            if (points.size() < 2)
                return std::nan("");
            double mx = 0, my = 0;
            for (const auto& [x, y] : points) {
                mx += x;
                my += y;
            }
            mx /= double(points.size());
            my /= double(points.size());
            // The slope is the sum of the products of both deviations over the sum of the squared
            // item deviations. For the points (0, 1) and (2, 5) the means are 1 and 3, sxy is 2 +
            // 2 = 4, sxx is 1 + 1 = 2, and the slope is 2 per item.
            double sxy = 0, sxx = 0;
            for (const auto& [x, y] : points) {
                sxy += (x - mx) * (y - my);
                sxx += (x - mx) * (x - mx);
            }
            return sxx > 0 ? sxy / sxx : std::nan("");
        };
        QStringList sizes;
        for (const auto& entry : m_growth)
            sizes.append(QString::number(entry.first));
        m_r.note(QStringLiteral("Growth per item: the slope of a least-squares line through the medians at %1 items "
                                "(start: the time to ready; memory: resident over the bare window, tucked; show: the "
                                "main-thread work until the slide ended).")
                     .arg(sizes.join(QStringLiteral(", "))));
        // Seconds to microseconds: a slope of 0.00002 s per item is reported as 20 µs.
        m_r.reading(g, QStringLiteral("start to ready, per item"), slope(&Sizes::start, true) * 1e6,
                    QStringLiteral("µs"), "start-per-item");
        // From MiB to KiB per item, and the list below from bytes to KiB, so that the two can be
        // subtracted.
        const double rss = slope(&Sizes::rss, false) * 1024;
        const double data = slope(&Sizes::listBytes, false) / 1024;
        m_r.reading(g, QStringLiteral("resident memory, tucked, per item"), rss, QStringLiteral("KiB"));
        m_r.reading(g, QStringLiteral("items.json, per item"), data, QStringLiteral("KiB"));
        // What an item costs in memory on top of its own bytes in the file. It can be negative if
        // memory grows more slowly than the file.
        m_r.reading(g, QStringLiteral("resident memory per item beyond the item's share of items.json"), rss - data,
                    QStringLiteral("KiB"), "rss-per-item-beyond-data");
        m_r.reading(g, QStringLiteral("show: main-thread work, per item"), slope(&Sizes::show, false) * 1e6,
                    QStringLiteral("µs"), "show-per-item");
    }

private:
    // The medians of one tray size. Units differ: seconds for the times, MiB over the bare window
    // for rss, bytes for listBytes.
    struct Sizes {
        double start;
        double rss;
        double show;
        double listBytes;
        double bareStart;
    };
    // By the number of items.
    std::map<int, Sizes> m_growth;
    Programs m_p;
    // Both references are to objects of main, which have to outlive the driver.
    XWatch& m_x;
    Results& m_r;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString tray, bare, json, makeStore;
    int rounds = 5;
    int items = 0;
    QStringList only;
    const QStringList args = QCoreApplication::arguments();
    // Options come in pairs of name and value. A last name without a value is not looked at, and
    // an unknown name is skipped with its value. A number that cannot be read becomes 0, which
    // then gives 1 round or 0 items.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--tray"))
            tray = args[i + 1];
        else if (args[i] == QLatin1String("--bare"))
            bare = args[i + 1];
        else if (args[i] == QLatin1String("--json"))
            json = args[i + 1];
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--only"))
            only = args[i + 1].split(u',');
        else if (args[i] == QLatin1String("--make-store"))
            makeStore = args[i + 1];
        else if (args[i] == QLatin1String("--items"))
            items = std::max(0, args[i + 1].toInt());
    }
    // Handled before the other checks, as making a store needs neither the programs nor an X
    // server.
    if (!makeStore.isEmpty()) {
        if (!QDir().mkpath(makeStore) || !Fixture::make(makeStore, makeStore + QStringLiteral("/store"), items)) {
            std::fprintf(stderr, "cannot make the store of %d items in %s\n", items, qPrintable(makeStore));
            return 1;
        }
        return 0;
    }
    if (tray.isEmpty() || bare.isEmpty() || json.isEmpty()) {
        std::fprintf(stderr, "usage: nuvaki-bench-driver --tray PROGRAM --bare PROGRAM --json FILE [--rounds N] "
                             "[--only PART,...]\n");
        return 2;
    }
    // Checked before anything is started, so that a missing tool shows at once and not as a failed
    // measurement later.
    for (const char* program : {"Xvfb", "openbox", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            std::fprintf(stderr, "%s is not installed\n", program);
            return 1;
        }
    }
    // Taken before the X server and the fixtures add load of their own; the second snapshot
    // follows after the last part.
    const QJsonObject before = Machine::snapshot();
    // Declared before the server and the driver, so it is destroyed after them and the stores stay
    // in place while programs still use them.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/nuvaki-bench-home-XXXXXX"));
    XServer server;
    if (!home.isValid() || !server.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb"))) ||
        !server.startWindowManager()) {
        std::fprintf(stderr, "no virtual X server with a window manager\n");
        return 1;
    }
    XWatch x;
    if (!x.connect(server.display())) {
        std::fprintf(stderr, "cannot connect to %s\n", server.display().constData());
        return 1;
    }

    std::printf("fixtures\n");
    std::fflush(stdout);
    std::vector<Config> configs;
    // The order matters: configs[0] is used below as the empty tray and configs[1] as the 500-item
    // one, and startAndShow compares with configs[1].
    for (const int n : {0, 500, 5000, 10000}) {
        const QString name = n == 0 ? QStringLiteral("empty") : QString::number(n);
        const auto folder = Fixture::make(home.path(), home.path() + QStringLiteral("/stores/") + name, n);
        if (!folder) {
            std::fprintf(stderr, "cannot make the store of %d items\n", n);
            return 1;
        }
        configs.push_back({name, n, folder->dir, folder->listBytes});
    }

    Results results;
    Driver driver(
        {QFile::encodeName(tray).toStdString(), QFile::encodeName(bare).toStdString(), server.display(), home.path()},
        x, results);
    const QString ms = QStringLiteral("%1 ms");
    results.note(QStringLiteral("Ready: the first window a program shows at start is mapped (the handle for a tray "
                                "with items, none for an empty tray, its window for the bare one), then its main "
                                "thread runs no more for %1 (its run time in /proc/PID/schedstat); the figure is "
                                "the time from fork to the start of that idle stretch.")
                     .arg(ms.arg(kQuiet * 1000)));
    results.note(QStringLiteral("Each round starts the bare window, then the tray on each store in turn: %1 rounds, "
                                "%2 for the 10,000-item store, %3 for the 100,000-item list. Stores hold one item "
                                "per real file, with its bookmark.")
                     .arg(rounds)
                     .arg(std::max(1, rounds / 2))
                     .arg(kLargeListRounds));
    results.note(QStringLiteral("Show: the pointer is warped onto the middle of the handle; the latency runs to the "
                                "tray panel's MapNotify, the main-thread work to the moment the panel has stopped "
                                "moving and the main thread is idle again. A show slid when the panel took at least "
                                "three places."));
    results.note(QStringLiteral("Resident memory: VmRSS %1 after the state was reached; \"over the bare window\" "
                                "subtracts the bare window's median.")
                     .arg(ms.arg(kSettle * 1000)));
    results.note(QStringLiteral("Wake-ups: voluntary context switches of all threads over %1 s, the three programs "
                                "side by side and left alone, the pointer away.")
                     .arg(kWakeUpWindow));
    results.note(QStringLiteral("Drag noticed: the left button is pressed (xdotool), then the driver takes "
                                "XdndSelection; the figure runs to the tray panel's MapNotify."));
    results.note(QStringLiteral("--render: wall time from fork to exit against the child's user and system time "
                                "(wait4)."));
    results.note(QStringLiteral("Second start: the tray runs on the 500-item store; each round starts the bare "
                                "window, then `nuvaki-tray --store STORE FILE`, timed from fork to its exit, which "
                                "comes once the tray said the file is in the saved items.json."));
    // Without --only every part runs; otherwise the names have to match exactly.
    const auto part = [&only](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
    if (part("start")) {
        std::printf("start and show\n");
        // Half the rounds for the heavy store, at least one: 5 rounds give 2, and 1 round gives 1.
        driver.startAndShow(configs, rounds, std::max(1, rounds / 2));
    }
    if (part("second")) {
        std::printf("second start\n");
        driver.secondStart(configs[1], rounds * 2);
    }
    if (part("wake-ups")) {
        std::printf("wake-ups\n");
        driver.wakeUps(configs[1], configs[0]);
    }
    if (part("render")) {
        std::printf("render\n");
        driver.render(rounds);
    }
    if (part("large")) {
        std::printf("large list\n");
        std::fflush(stdout);
        // Made only when this part is wanted. If it fails, the run goes on and still writes the
        // other figures.
        const auto large = Fixture::make(home.path(), home.path() + QStringLiteral("/stores/100000"), 100000);
        if (large)
            driver.largeList({QStringLiteral("100000"), 100000, large->dir, large->listBytes}, kLargeListRounds);
        else
            std::fprintf(stderr, "cannot make the store of 100000 items\n");
    }
    // Only these two parts fill m_growth; without them there is nothing to fit.
    if (part("start") || part("large"))
        driver.growth();

    // The file is written at the very end, so a run that stops early leaves no new results in it.
    QFile out(json);
    const QJsonObject document{{QStringLiteral("machineBefore"), before},
                               {QStringLiteral("machineAfter"), Machine::snapshot()},
                               {QStringLiteral("entries"), results.entries()},
                               {QStringLiteral("notes"), results.notes()}};
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(document).toJson()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(json));
        return 1;
    }
    return 0;
}
