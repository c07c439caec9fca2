#pragma once

#include <QString>

namespace meterline {

// An advisory lock (flock) on a file of its own, shared by the threads and processes
// of ours that take it. The kernel lets go of it when its holder ends, however it
// ends, so a process killed at any instant never leaves a lock behind for the next one
// to judge stale. The file itself stays: removing it would let a waiter lock a file
// that the next taker no longer finds.
class FileLock {
public:
    // Opens (and makes, with its folder) the lock file; takes no lock yet.
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock, waiting at most `timeoutMs` (0: one try). False when it is held
    // past that, or the file cannot be opened.
    bool acquire(int timeoutMs);
    // False when the file could not be opened (or made): the lock can never be taken.
    bool isOpen() const { return m_fd >= 0; }
    // Lets go of it (as the destructor does).
    void release();

private:
    int m_fd;
};

} // namespace meterline
