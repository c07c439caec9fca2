#include "FileLock.h"

#include "ReplaceFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace meterline {

FileLock::FileLock(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Never through a link planted in its place (it would make or lock a file elsewhere),
    // never waiting on a named pipe.
    constexpr int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    m_fd = ::open(name.constData(), flags, 0600);
    // Its folder is there after the first time: made only when missing, not on every lock.
    if (m_fd < 0 && errno == ENOENT && makePrivateFolder(QFileInfo(path).absolutePath()))
        m_fd = ::open(name.constData(), flags, 0600);
}

FileLock::~FileLock()
{
    release();
}

bool FileLock::acquire(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    QElapsedTimer waited;
    waited.start();
    // A holder keeps it for one refresh at most: short tries first, then a few a second.
    int pauseMs = 10;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(pauseMs, timeoutMs - waited.elapsed())));
        pauseMs = std::min(pauseMs * 2, 100);
    }
    return true;
}

void FileLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd); // and with it the lock
    m_fd = -1;
}

} // namespace meterline
