#pragma once

#include "Usage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace meterline {

// The 48-hour history of weekly readings in "readings.json". The file is the truth:
// every read goes to the file and every append rewrites it atomically, so a reader in
// another thread sees either the old or the new file, never a partial one.
class ReadingStore {
public:
    explicit ReadingStore(QString filePath);

    const QString &filePath() const { return m_filePath; }

    // The per-user data folder's "Meterline/readings.json"; makes sure the folder exists
    // (made the owner's alone when missing).
    static QString defaultPath();

    // The readings as stored, in file order, neither sorted nor pruned; empty when the
    // file is missing or anything in it fails to decode. Anything but a regular file of a
    // size the history can have (a named pipe, a device, a link, a huge file) counts as
    // damaged: it is not read, and the next append replaces it (never what a link points
    // to). Never blocks, so the GUI thread may read it.
    QList<Reading> all() const;

    // The readings from the last one before `from` on. For a file in time order that is
    // exactly that part of all(), read from the end, so today's budget does not decode two
    // days of history on every readout (the benchmark's "status, exec to exit" row read
    // 1.51x to 1.60x of its 1.5x goal decoding them all). A part read that is out of order, damaged or not
    // as this store writes it is read whole, as all() reads it; damage or disorder before
    // that part (the clock set back) goes unseen here until the next append rewrites it.
    QList<Reading> since(Instant from) const;

    // Appends `reading`, dropping every reading older than `now` minus 48 hours. Never
    // reports a failure; a failed write leaves the old file whole. Holds the advisory
    // lock "<file>.lock" from the read to the rename, so appends of several threads or
    // processes never overlap.
    void append(const Reading &reading, Instant now) const;

private:
    struct Decoded;
    // The readings in the file's `bytes`, or with `from` those of since().
    Decoded read(const QByteArray &bytes, std::optional<Instant> from = std::nullopt) const;
    // The file's readings, all of them or those of since(from).
    QList<Reading> readings(std::optional<Instant> from) const;

    QString m_filePath;
};

// The file format, exposed for the fuzzers and benchmarks: compact JSON array of
// {"at":"2025-03-04T09:15:00Z","util":12.5}. Decoding is all-or-nothing.
std::optional<QList<Reading>> decodeReadings(const QByteArray &bytes);
// Absent when a utilization is not finite (such a list cannot be written).
std::optional<QByteArray> encodeReadings(const QList<Reading> &readings);

} // namespace meterline
