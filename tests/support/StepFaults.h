#pragma once

#include "platform/files/PosixFiles.h"

#include <QString>
#include <QStringList>

#include <cerrno>

// The real file operations with every call through the store's file interface (FileOps and the StoreFolder it
// opens) counted, so that a test can make exactly the k-th call fail, or stop the process dead in front of it.
class StepFiles final : public FileOps {
public:
    enum class Mode {
        // Every call goes through.
        count,
        // The k-th call fails with the error (a call that answers a question answers "no").
        fail,
        // The k-th call fails with the error; a call that writes first writes the first half of its bytes where
        // the real call would have put them (the file itself for a plain write, a temporary file beside it for an
        // atomic one, cleared again as the real call does).
        shortWrite,
        // The process ends with _exit in front of the k-th call: no destructor runs and nothing is flushed, as a
        // kill would leave it.
        crash,
        // As crash, but a call that writes first writes half of its bytes and leaves them (the plain file cut, or a
        // temporary file of an atomic write): killed in the middle of the call.
        tornCrash,
    };

    // The status a child ends with when the crash came.
    static constexpr int kCrashed = 77;

    // The store folders it opens give up owned content into the trash when one is given.
    explicit StepFiles(std::shared_ptr<PosixTrash> trash = {});

    // From now on, counting from 1 again: call k fails (or the process ends) as the mode says.
    void arm(Mode mode, int k, int error = EIO);
    // Counting goes on, nothing fails.
    void disarm() { m_mode = Mode::count; }
    // The calls since the last arm (or since creation).
    int calls() const { return m_calls; }
    // What each call was, in order ("write items/<id>/a.png").
    const QStringList& log() const { return m_log; }
    // Reads of that path (relative to the store folder) fail with EIO whatever the mode, until cleared: a list that
    // cannot be read.
    void failReads(const QString& relative) { m_unreadable = relative; }
    void clearFailedReads() { m_unreadable.clear(); }
    bool readFails(const QString& relative) const { return !m_unreadable.isEmpty() && relative == m_unreadable; }
    // Whether the k-th call fell on an operation that writes bytes.
    bool wrote(int k) const;

    std::unique_ptr<StoreFolder> openFolder(const QString& dir) override;
    bool exists(const QString& path) override;
    bool isTrashed(const QString& path) override;

    enum class Step { go, fail, shortWrite };
    // Counts a call, and says what the call is to do; ends the process in a crash mode. writes: the call writes.
    Step step(const char* operation, const QString& path, bool writes);
    int error() const { return m_error; }
    Mode mode() const { return m_mode; }

private:
    PosixFiles m_real;
    Mode m_mode = Mode::count;
    int m_k = 0;
    int m_error = EIO;
    int m_calls = 0;
    QStringList m_log;
    QList<bool> m_writes;
    QString m_unreadable;
};
