#include "ReplaceFile.h"

#include <QSaveFile>

namespace meterline {

bool replaceFile(const QString &path, std::initializer_list<QByteArrayView> pieces)
{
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
