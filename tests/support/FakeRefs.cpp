/*
 * A bookmark is the path's UTF-8 bytes, so resolve() reads the path back and looks it up among the
 * moves. One move is followed, not a chain: with a to b and b to c, a resolves to b.
 */
#include "support/FakeRefs.h"

std::optional<QByteArray> FakeRefs::make(const QString& path, int options)
{
    m_lastOptions = options;
    if (m_refused.contains(path))
        return std::nullopt;
    return path.toUtf8();
}

std::optional<FileRefs::Resolution> FakeRefs::resolve(const QByteArray& bookmark, int options)
{
    ++m_resolves;
    m_lastOptions = options;
    const QString recorded = QString::fromUtf8(bookmark);
    if (m_moves.contains(recorded))
        return Resolution{m_moves.value(recorded), true, false};
    return Resolution{recorded, false, false};
}
