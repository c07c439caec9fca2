#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace meterline {

// What a link in the file's place means.
enum class Links {
    // Followed: a file of someone else's (Claude Code's login) may be a link a dotfile
    // manager put there.
    follow,
    // Refused: a file of ours is never a link; one planted there is not read through.
    refuse,
};

// Why readSmallFile gave nothing.
enum class ReadFailure {
    missing,    // nothing at the path (or a folder on the way is missing)
    unreadable, // something is there but not a readable regular file of the allowed size
};

// The whole file at `path`, read so that nothing in its place can hold or swell the
// caller: opened without blocking (a named pipe or a device answers at once), read only
// when it is a regular file of at most `maxBytes`, and never past that should it grow
// meanwhile. Absent otherwise, with `failure`, when given, saying why. Safe on the GUI
// thread.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes, Links links,
                                        ReadFailure *failure = nullptr);

} // namespace meterline
