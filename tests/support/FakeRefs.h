#pragma once

#include "store/FileRefs.h"

#include <QHash>
#include <QSet>

#include <atomic>

// Bookmarks that are the path itself, with the resolution under the test's control: moved files are told to it,
// and chosen paths cannot be bookmarked. make() may run on a worker while the test waits.
class FakeRefs final : public FileRefs {
public:
    std::optional<QByteArray> make(const QString& path, int options) override;
    std::optional<Resolution> resolve(const QByteArray& bookmark, int options) override;

    void refuse(const QString& path) { m_refused.insert(path); }
    // The file once at from is now at to; resolving its bookmark reports to as a stale find.
    void moved(const QString& from, const QString& to) { m_moves.insert(from, to); }
    int resolves() const { return m_resolves; }
    int lastOptions() const { return m_lastOptions; }

private:
    QSet<QString> m_refused;
    QHash<QString, QString> m_moves;
    int m_resolves = 0;
    std::atomic<int> m_lastOptions = -1;
};
