#pragma once

// Whole-file reads and writes for tests that look at files byte by byte.

#include <QByteArray>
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

} // namespace meterline::test
