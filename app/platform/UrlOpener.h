#pragma once

#include <QUrl>

namespace meterline {

// Opens a web page in the user's default browser; the outcome is not reported.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl &url) = 0;
};

} // namespace meterline
