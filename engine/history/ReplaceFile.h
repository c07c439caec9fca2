#pragma once

#include <QByteArrayView>
#include <QString>

#include <initializer_list>

namespace meterline {

// What a replaced file must survive besides a crash of ours.
enum class Durability {
    // Synced before the rename: after a power cut too it is the old or the new file.
    synced,
    // Not synced: for a small file that is only a cache of what a request gives again,
    // rewritten every few minutes. A disk flush each time would wake the disk for
    // nothing; a power cut right after may cost the file (it then reads as absent).
    unsynced,
};

// Writes `pieces`, one after the other, as the whole file at `path`: to a temporary file
// beside it, then renamed over the old one, so a reader sees the old or the new file and
// never a partial one. The new file is the owner's alone (0600). A link at `path` is
// replaced itself; the file it points to is never touched. False, with the old file
// untouched, when any of it cannot be written (also when the folder is missing).
bool replaceFile(const QString &path, std::initializer_list<QByteArrayView> pieces,
                 Durability durability = Durability::synced);

// Makes the folder `path` and any missing folder above it, each the owner's alone (0700);
// folders already there are left as they are. True when `path` is a folder afterwards.
bool makePrivateFolder(const QString &path);

} // namespace meterline
