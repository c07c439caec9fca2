#include "ReadSmallFile.h"

#include <QFile>
#include <QScopeGuard>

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
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(info.st_size));
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ReadFailure::unreadable);
        if (n == 0)
            break;
        // It grew past the cap while being read: taken as too large, not read on.
        if (bytes.size() + n > maxBytes)
            return fail(ReadFailure::unreadable);
        bytes.append(buffer, n);
    }
    return bytes;
}

} // namespace meterline
