#include "ReplaceFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

// QSaveFile always syncs; this is its unsynced form: a private temporary file beside
// the target (so the rename stays on one file system), renamed over it.
bool replaceUnsynced(const QString &path, std::initializer_list<QByteArrayView> pieces)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = true;
    for (const QByteArrayView piece : pieces)
        written = written && writeAll(fd, piece);
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

} // namespace

bool replaceFile(const QString &path, std::initializer_list<QByteArrayView> pieces, Durability durability)
{
    if (durability == Durability::unsynced)
        return replaceUnsynced(path, pieces);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The bytes sit in QSaveFile's buffer until flushed, and commit() (Qt 6.4) renames
    // the file over the old one even when that last flush fails: on a full disk that
    // would put a cut-off or empty file in place. So flush and check first.
    for (const QByteArrayView piece : pieces) {
        if (file.write(piece.data(), piece.size()) != piece.size()) {
            file.cancelWriting();
            return false;
        }
    }
    if (!file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace meterline
