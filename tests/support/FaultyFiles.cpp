/*
 * Puts a fault check in front of real file operations. A test sets a mask of operations or pieces
 * of path text; openFolder then wraps the real folder so that its calls come back to fails() on
 * the same FaultyFiles, which counts the call, decides and sets errno. A refused call never
 * reaches the real folder, so the disk stays as it was.
 */
#include "support/FaultyFiles.h"

#include <bit>

namespace {

// The real store folder, with each operation first asking the test whether it fails.
class FaultyFolder final : public StoreFolder {
public:
    FaultyFolder(FaultyFiles& faults, std::unique_ptr<StoreFolder> real)
        : m_faults(faults)
        , m_real(std::move(real))
    {
    }

    // The lock has no path, so the mask can refuse it but a non-empty path text cannot.
    Lock lock() override { return m_faults.fails(FaultyFiles::Lock, {}) ? Lock::unavailable : m_real->lock(); }
    FolderResult makeDir(const QString& relative) override
    {
        // fails() leaves the reason in errno, which has to be read before another call can change
        // it.
        if (m_faults.fails(FaultyFiles::MakeDirs, relative))
            return FolderResult::failure(errno);
        return m_real->makeDir(relative);
    }
    std::optional<QStringList> list(const QString& relative) override
    {
        if (m_faults.fails(FaultyFiles::List, relative))
            return std::nullopt;
        return m_real->list(relative);
    }
    std::optional<QStringList> listFiles(const QString& relative) override
    {
        if (m_faults.fails(FaultyFiles::List, relative))
            return std::nullopt;
        return m_real->listFiles(relative);
    }
    FolderResult remove(const QString& relative) override
    {
        if (m_faults.fails(FaultyFiles::Remove, relative))
            return FolderResult::failure(errno);
        return m_real->remove(relative);
    }
    FolderResult discard(const QString& relative) override
    {
        if (m_faults.fails(FaultyFiles::Discard, relative))
            return FolderResult::failure(errno);
        return m_real->discard(relative);
    }
    FolderResult move(const QString& from, const QString& to) override
    {
        if (m_faults.fails(FaultyFiles::Move, from, to))
            return FolderResult::failure(errno);
        return m_real->move(from, to);
    }
    FolderResult link(const QString& from, const QString& to) override
    {
        if (m_faults.fails(FaultyFiles::Link, from, to))
            return FolderResult::failure(errno);
        return m_real->link(from, to);
    }
    // Passed straight on: no fault can hit it and it is not counted.
    bool exists(const QString& relative) override { return m_real->exists(relative); }
    ReadResult read(const QString& relative, qint64 maxBytes) override
    {
        if (m_faults.fails(FaultyFiles::Read, relative))
            return ReadResult{.failure = FolderResult::failure(errno)};
        return m_real->read(relative, maxBytes);
    }
    FolderResult write(const QString& relative, const QByteArray& bytes) override
    {
        if (m_faults.fails(FaultyFiles::Write, relative))
            return FolderResult::failure(errno);
        return m_real->write(relative, bytes);
    }
    FolderResult writeAtomic(const QString& relative, const QByteArray& bytes) override
    {
        if (m_faults.fails(FaultyFiles::WriteAtomic, relative))
            return FolderResult::failure(errno);
        return m_real->writeAtomic(relative, bytes);
    }
    void removeLeftovers(const QString& relative) override
    {
        // There is no result to return, so a fault shows only in the leftovers that stay. Counts
        // as a Remove.
        if (!m_faults.fails(FaultyFiles::Remove, relative))
            m_real->removeLeftovers(relative);
    }

private:
    // Not owned: the FaultyFiles must outlive each folder it opened.
    FaultyFiles& m_faults;
    std::unique_ptr<StoreFolder> m_real;
};

} // namespace

bool FaultyFiles::fails(Op op, const QString& path, const QString& other)
{
    // One bit per operation: the bit's place counts its calls.
    const auto place = std::size_t(std::countr_zero(unsigned(op)));
    if (place < std::size(m_calls))
        ++m_calls[place];
    bool failing = m_failing & op;
    // An operation on one path leaves other empty and is judged by path alone; for a move or link,
    // bad text in either name is enough.
    for (const QString& bad : std::as_const(m_badPaths))
        failing = failing || path.contains(bad) || (!other.isEmpty() && other.contains(bad));
    if (failing)
        errno = m_error;
    return failing;
}

int FaultyFiles::calls(Op op) const
{
    // Takes one operation, not a mask: of two joined bits only the lower one's count would come
    // back. Refused calls are included.
    return m_calls[std::countr_zero(unsigned(op))];
}

std::unique_ptr<StoreFolder> FaultyFiles::openFolder(const QString& dir)
{
    if (fails(Open, dir))
        return nullptr;
    auto real = m_real.openFolder(dir);
    if (!real)
        return nullptr;
    return std::make_unique<FaultyFolder>(*this, std::move(real));
}

bool FaultyFiles::exists(const QString& path)
{
    return m_real.exists(path);
}

bool FaultyFiles::isTrashed(const QString& path)
{
    return m_real.isTrashed(path);
}
