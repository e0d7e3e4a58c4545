/*
 * Passes file operations on to the real files and interferes at one chosen call. arm() picks the
 * mode and the call's number and clears the counters; after that each operation of StepFiles and
 * of the folders it opens reports to step(), which logs it and answers whether to go on, fail or
 * write half. The folder carries out that answer, while a plain crash ends the process inside
 * step(). Files and folders share one count, so the order of calls decides which one is hit.
 */
#include "support/StepFaults.h"

#include <unistd.h>

namespace {

// Rounded down: 7 bytes give 3, and a single byte gives none, which leaves an empty file.
QByteArray firstHalf(const QByteArray& bytes)
{
    return bytes.first(bytes.size() / 2);
}

// The real store folder, each call first counted and asked whether it goes through.
class StepFolder final : public StoreFolder {
public:
    StepFolder(StepFiles& steps, std::unique_ptr<StoreFolder> real)
        : m_steps(steps)
        , m_real(std::move(real))
    {
    }

    Lock lock() override
    {
        // The result carries no reason, so it goes into errno, as in list() and openFolder().
        if (m_steps.step("lock", {}, false) != StepFiles::Step::go) {
            errno = m_steps.error();
            return Lock::unavailable;
        }
        return m_real->lock();
    }
    FolderResult makeDir(const QString& relative) override
    {
        if (m_steps.step("makeDir", relative, false) != StepFiles::Step::go)
            return FolderResult::failure(m_steps.error());
        return m_real->makeDir(relative);
    }
    std::optional<QStringList> list(const QString& relative) override
    {
        if (m_steps.step("list", relative, false) != StepFiles::Step::go) {
            errno = m_steps.error();
            return std::nullopt;
        }
        return m_real->list(relative);
    }
    std::optional<QStringList> listFiles(const QString& relative) override
    {
        if (m_steps.step("listFiles", relative, false) != StepFiles::Step::go) {
            errno = m_steps.error();
            return std::nullopt;
        }
        return m_real->listFiles(relative);
    }
    FolderResult remove(const QString& relative) override
    {
        if (m_steps.step("remove", relative, false) != StepFiles::Step::go)
            return FolderResult::failure(m_steps.error());
        return m_real->remove(relative);
    }
    FolderResult discard(const QString& relative) override
    {
        if (m_steps.step("discard", relative, false) != StepFiles::Step::go)
            return FolderResult::failure(m_steps.error());
        return m_real->discard(relative);
    }
    FolderResult move(const QString& from, const QString& to) override
    {
        if (m_steps.step("move", from + QStringLiteral(" -> ") + to, false) != StepFiles::Step::go)
            return FolderResult::failure(m_steps.error());
        return m_real->move(from, to);
    }
    FolderResult link(const QString& from, const QString& to) override
    {
        if (m_steps.step("link", from + QStringLiteral(" -> ") + to, false) != StepFiles::Step::go)
            return FolderResult::failure(m_steps.error());
        return m_real->link(from, to);
    }
    bool exists(const QString& relative) override
    {
        // A stat that fails tells nothing is there.
        if (m_steps.step("exists", relative, false) != StepFiles::Step::go)
            return false;
        return m_real->exists(relative);
    }
    ReadResult read(const QString& relative, qint64 maxBytes) override
    {
        // step() is asked first, so a read that readFails() refuses is still counted and logged.
        // When both refuse, EIO wins.
        if (m_steps.step("read", relative, false) != StepFiles::Step::go || m_steps.readFails(relative))
            return ReadResult{.failure = FolderResult::failure(m_steps.readFails(relative) ? EIO : m_steps.error())};
        return m_real->read(relative, maxBytes);
    }
    FolderResult write(const QString& relative, const QByteArray& bytes) override
    {
        switch (m_steps.step("write", relative, true)) {
        case StepFiles::Step::go:
            return m_real->write(relative, bytes);
        case StepFiles::Step::shortWrite:
            // Comes back only in shortWrite mode; in tornCrash the process ends inside it.
            tearAt(relative, bytes);
            // The file was made and took part of the bytes before the disk said no.
            m_real->write(relative, firstHalf(bytes));
            return FolderResult::failure(m_steps.error());
        case StepFiles::Step::fail:
            break;
        }
        return FolderResult::failure(m_steps.error());
    }
    FolderResult writeAtomic(const QString& relative, const QByteArray& bytes) override
    {
        switch (m_steps.step("writeAtomic", relative, true)) {
        case StepFiles::Step::go:
            return m_real->writeAtomic(relative, bytes);
        // The half goes beside the target, not into it, so the target keeps its earlier content: a
        // torn crash leaves the .tmp-tornhalf file behind, while a short write removes its own
        // again.
        case StepFiles::Step::shortWrite: {
            // The temporary file beside it, named as the real call names it.
            tearAt(relative + QStringLiteral(".tmp-tornhalf"), bytes);
            // The temporary file took part of the bytes; the call clears it again as it fails.
            const QString temporary = relative + QStringLiteral(".tmp-shortwri");
            m_real->write(temporary, firstHalf(bytes));
            m_real->remove(temporary);
            return FolderResult::failure(m_steps.error());
        }
        case StepFiles::Step::fail:
            break;
        }
        return FolderResult::failure(m_steps.error());
    }
    void removeLeftovers(const QString& relative) override
    {
        // There is no result to give back, so a refused call shows only in the leftovers that
        // stay.
        if (m_steps.step("removeLeftovers", relative, false) == StepFiles::Step::go)
            m_real->removeLeftovers(relative);
    }

private:
    // Killed in the middle of a call that writes: what it had written so far stays.
    void tearAt(const QString& relative, const QByteArray& bytes)
    {
        if (m_steps.mode() != StepFiles::Mode::tornCrash)
            return;
        // The _exit that follows skips destructors and exit handlers, so no cleanup of this
        // process tidies up the half file, as after a kill.
        m_real->write(relative, firstHalf(bytes));
        ::_exit(StepFiles::kCrashed);
    }

    // Not owned: the StepFiles must outlive the folders it opened.
    StepFiles& m_steps;
    std::unique_ptr<StoreFolder> m_real;
};

} // namespace

StepFiles::StepFiles(std::shared_ptr<PosixTrash> trash)
    : m_real(std::move(trash))
{
}

void StepFiles::arm(Mode mode, int k, int error)
{
    m_mode = mode;
    m_k = k;
    m_error = error;
    // Counting starts over, so k is relative to this arm(): the first call after it is number 1.
    m_calls = 0;
    m_log.clear();
    m_writes.clear();
}

bool StepFiles::wrote(int k) const
{
    // True only for write() and writeAtomic(), even when that call was refused. k counts from 1,
    // so call 1 is entry 0; a number outside the log gives false.
    return k >= 1 && k <= m_writes.size() && m_writes[k - 1];
}

StepFiles::Step StepFiles::step(const char* operation, const QString& path, bool writes)
{
    ++m_calls;
    m_log.append(QString::fromLatin1(operation) + u' ' + path);
    m_writes.append(writes);
    // Only the k-th call is hit: with k = 3, calls 1 and 2 go through, 3 is interrupted, and 4
    // onwards go through again if the process still runs. Mode::count hits none, so a run can be
    // counted undisturbed.
    if (m_calls != m_k || m_mode == Mode::count)
        return Step::go;
    switch (m_mode) {
    case Mode::crash:
        ::_exit(kCrashed);
    case Mode::tornCrash:
        // The caller writes the half and ends the process (StepFolder::tear); a call that writes nothing ends here.
        if (!writes)
            ::_exit(kCrashed);
        return Step::shortWrite;
    case Mode::shortWrite:
        // A call without bytes to write cannot stop halfway, so it fails outright.
        return writes ? Step::shortWrite : Step::fail;
    case Mode::fail:
    // Not reached with count, which has returned above.
    case Mode::count:
        break;
    }
    return Step::fail;
}

std::unique_ptr<StoreFolder> StepFiles::openFolder(const QString& dir)
{
    if (step("openFolder", dir, false) != Step::go) {
        errno = m_error;
        return nullptr;
    }
    auto real = m_real.openFolder(dir);
    if (!real)
        return nullptr;
    return std::make_unique<StepFolder>(*this, std::move(real));
}

bool StepFiles::exists(const QString& path)
{
    // A refused check reads as "not there", with no reason set in errno.
    if (step("exists", path, false) != Step::go)
        return false;
    return m_real.exists(path);
}

bool StepFiles::isTrashed(const QString& path)
{
    // Refused, it answers that the path is not in the trash.
    if (step("isTrashed", path, false) != Step::go)
        return false;
    return m_real.isTrashed(path);
}
