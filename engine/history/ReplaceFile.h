#pragma once

#include <QByteArrayView>
#include <QString>

#include <initializer_list>

namespace meterline {

// Writes `pieces`, one after the other, as the whole file at `path`: to a temporary file
// beside it, synced, then renamed over the old one, so a reader sees the old or the new
// file and never a partial one. False, with the old file untouched, when any of it
// cannot be written.
bool replaceFile(const QString &path, std::initializer_list<QByteArrayView> pieces);

} // namespace meterline
