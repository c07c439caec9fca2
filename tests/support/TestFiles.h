#pragma once

// Whole-file reads and writes for tests that look at files byte by byte.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

namespace meterline::test {

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

} // namespace meterline::test
