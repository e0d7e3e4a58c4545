#include "FaultyFiles.h"

#include <bit>

bool FaultyFiles::fails(Op op, const QString& path, const QString& other)
{
    ++m_calls[std::countr_zero(unsigned(op))];
    if (m_failing & op)
        return true;
    for (const QString& bad : std::as_const(m_badPaths)) {
        if (path.contains(bad) || (!other.isEmpty() && other.contains(bad)))
            return true;
    }
    return false;
}

int FaultyFiles::calls(Op op) const
{
    return m_calls[std::countr_zero(unsigned(op))];
}

bool FaultyFiles::makeDirs(const QString& path)
{
    return !fails(MakeDirs, path) && m_real.makeDirs(path);
}

std::optional<QStringList> FaultyFiles::list(const QString& folder)
{
    if (fails(List, folder))
        return std::nullopt;
    return m_real.list(folder);
}

bool FaultyFiles::isRealDir(const QString& path)
{
    return m_real.isRealDir(path);
}

bool FaultyFiles::remove(const QString& path)
{
    return !fails(Remove, path) && m_real.remove(path);
}

bool FaultyFiles::move(const QString& from, const QString& to)
{
    return !fails(Move, from, to) && m_real.move(from, to);
}

bool FaultyFiles::exists(const QString& path)
{
    return m_real.exists(path);
}

FileOps::ReadResult FaultyFiles::read(const QString& path)
{
    if (fails(Read, path))
        return {ReadStatus::failed, {}};
    return m_real.read(path);
}

bool FaultyFiles::write(const QString& path, const QByteArray& bytes)
{
    return !fails(Write, path) && m_real.write(path, bytes);
}

bool FaultyFiles::writeAtomic(const QString& path, const QByteArray& bytes)
{
    return !fails(WriteAtomic, path) && m_real.writeAtomic(path, bytes);
}

bool FaultyFiles::isTrashed(const QString& path)
{
    return m_real.isTrashed(path);
}
