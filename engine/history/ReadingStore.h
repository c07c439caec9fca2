#pragma once

#include "Usage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QFile;

namespace meterline {

// The 48-hour history of weekly readings in "readings.json". The file is the truth:
// every read goes to the file and every append rewrites it atomically, so a reader in
// another thread sees either the old or the new file, never a partial one.
class ReadingStore {
public:
    explicit ReadingStore(QString filePath);

    const QString &filePath() const { return m_filePath; }

    // The per-user data folder's "Meterline/readings.json"; makes sure the folder exists.
    static QString defaultPath();

    // The readings as stored, in file order, neither sorted nor pruned; empty when the
    // file is missing or anything in it fails to decode.
    QList<Reading> all() const;

    // Appends `reading`, dropping every reading older than `now` minus 48 hours. Never
    // reports a failure; a failed write leaves the old file whole. Holds the advisory
    // lock "<file>.lock" from the read to the rename, so appends of several threads or
    // processes never overlap.
    void append(const Reading &reading, Instant now) const;

private:
    struct Decoded;
    // The readings in `file` (open, unbuffered; null for a missing file); `bytes`
    // gets the bytes they came from.
    Decoded read(QFile *file, QByteArray &bytes) const;

    QString m_filePath;
};

// The file format, exposed for the fuzzers and benchmarks: compact JSON array of
// {"at":"2025-03-04T09:15:00Z","util":12.5}. Decoding is all-or-nothing.
std::optional<QList<Reading>> decodeReadings(const QByteArray &bytes);
// Absent when a utilization is not finite (such a list cannot be written).
std::optional<QByteArray> encodeReadings(const QList<Reading> &readings);

} // namespace meterline
