#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace meterline {

// An HTTP answer as received. Header names keep the letter case they arrived in;
// a later header with the same name replaces an earlier one in place.
struct HttpAnswer {
    int status = 0;
    std::vector<std::pair<QString, QString>> headers;
    QByteArray body;
    // The body was longer than a usage answer can be; it was not read (and is empty).
    bool bodyTooLarge = false;
};

// The longest body a transport reads; a longer one ends the transfer.
inline constexpr qint64 maxAnswerBodyBytes = qint64{1024} * 1024;

// The longest a whole request may take, from sending it to the last byte of the answer;
// past it the request counts as no answer. Silence alone ends a request sooner (15 s).
inline constexpr std::chrono::seconds requestDeadline{30};

// How the usage client sends its request. `get` is called on the client's worker
// thread and calls `done` exactly once, on that same thread, with the answer, or with
// nothing when no HTTP answer was obtained (refused, unreachable, time-out, TLS
// failure). A redirect is never followed: a 3xx is delivered as the answer.
class Transport {
public:
    using Done = std::function<void(std::optional<HttpAnswer>)>;
    virtual ~Transport() = default;
    virtual void get(const QNetworkRequest &request, Done done) = 0;
};

} // namespace meterline
