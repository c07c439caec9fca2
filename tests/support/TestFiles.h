#pragma once

// Whole-file reads and writes for tests that look at files byte by byte, a full disk to
// write them on, and the README's snippets.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace meterline::test {

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permission bits of what lies at `path` itself (a link is not followed); -1 when
// nothing does.
inline int fileMode(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Something other than a small regular file at `path`, as a user or another program can
// leave it: "named pipe", "link to a device" (/dev/zero), "huge file" (300 MB that take
// no disk, but would take the memory if read whole), "folder", or "link to a file
// elsewhere" (to `elsewhere`). False when it cannot be made.
inline bool putInTheWay(const QString &shape, const QString &path, const QString &elsewhere = {})
{
    if (shape == u"named pipe")
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (shape == u"link to a device")
        return QFile::link(QStringLiteral("/dev/zero"), path);
    if (shape == u"huge file") {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(300LL * 1024 * 1024);
    }
    if (shape == u"link to a file elsewhere")
        return !elsewhere.isEmpty() && QFile::link(elsewhere, path);
    if (shape == u"folder")
        return QDir().mkpath(path);
    return false;
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What lies in a readings folder, hidden entries too, less the writers' lock file, which
// stays beside the readings by design (an flock lock file is never removed).
inline QStringList folderEntries(const QString &folder)
{
    QStringList entries =
        QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    entries.removeAll(QStringLiteral("readings.json.lock"));
    return entries;
}

// A full disk for this process while it lives: writes past `bytes` fail (EFBIG, as
// ENOSPC would), the signal they raise ignored. Only the soft limit moves, so it can
// be put back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

// The fenced block of `language` that follows `from` in `text` (the README's snippets, as
// a user pastes them), or an empty one.
inline QString fencedBlock(const QString &text, const QString &language, qsizetype from)
{
    const QString opening = QStringLiteral("```") + language + u'\n';
    const qsizetype start = text.indexOf(opening, from);
    if (start < 0)
        return {};
    const qsizetype body = start + opening.size();
    const qsizetype end = text.indexOf(QStringLiteral("\n```"), body);
    return end < 0 ? QString() : text.mid(body, end - body + 1);
}

} // namespace meterline::test
