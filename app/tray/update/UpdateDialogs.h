#pragma once

#include "UpdateCheck.h"

#include <QString>
#include <QUrl>

namespace meterline {

class UrlOpener;

// The dialog half of the update check: a message box with the result, not modal (the
// tray keeps working while it is open). When a new version is out, it offers to open
// `downloadPage` through `urls`, which must outlive the box.
void showUpdateResult(const UpdateCheck::Result &result, const QString &currentVersion,
                      const QUrl &downloadPage, UrlOpener &urls);

} // namespace meterline
