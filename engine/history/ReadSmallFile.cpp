#include "ReadSmallFile.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterline {

std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes, Links links,
                                        ReadFailure *failure)
{
    const auto fail = [failure](ReadFailure why) {
        if (failure)
            *failure = why;
        return std::nullopt;
    };
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    int fd = -1;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(errno == ENOENT || errno == ENOTDIR ? ReadFailure::missing : ReadFailure::unreadable);
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    // Checked on what was opened, not on the name: it cannot be swapped in between.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes)
        return fail(ReadFailure::unreadable);
    // Straight into a buffer of the file's size and one byte more, so that a file that
    // stays as it is takes one read and the one that finds its end.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (true) {
        if (got == bytes.size()) // it grew while being read: room for more, up to past the cap
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes + 1, qint64(got) * 2)));
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ReadFailure::unreadable);
        if (n == 0)
            break;
        got += n;
        // It grew past the cap while being read: taken as too large, not read on.
        if (got > maxBytes)
            return fail(ReadFailure::unreadable);
    }
    bytes.truncate(got);
    return bytes;
}

} // namespace meterline
