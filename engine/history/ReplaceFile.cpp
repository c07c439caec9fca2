#include "ReplaceFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterline {

namespace {

bool writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.sliced(written);
    }
    return true;
}

bool isFolder(const QByteArray &path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool replaceFile(const QString &path, std::initializer_list<QByteArrayView> pieces, Durability durability)
{
    // A private temporary file beside the target (so the rename stays on one file
    // system), renamed over the name itself: rename() replaces a link, where QSaveFile
    // would write to the file the link points to.
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    bool written = true;
    for (const QByteArrayView piece : pieces)
        written = written && writeAll(fd, piece);
    if (written && durability == Durability::synced)
        written = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool makePrivateFolder(const QString &path)
{
    const QByteArray full = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    if (isFolder(full))
        return true;
    // Each missing folder from the top down; one made meanwhile by another process is fine.
    for (qsizetype slash = full.indexOf('/', 1);; slash = full.indexOf('/', slash + 1)) {
        const QByteArray folder = slash < 0 ? full : full.left(slash);
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    return isFolder(full);
}

} // namespace meterline
