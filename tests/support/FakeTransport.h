#pragma once

#include "Transport.h"

#include <QList>
#include <QMutex>

#include <memory>
#include <optional>
#include <vector>

class QObject;
class QThread;

namespace meterline::test {

// A transport that sends nothing: it records every request and answers it with a
// scripted answer, either at once or when the test releases it (to keep a request "in
// flight"). As the Transport contract asks, `done` always runs on the thread that
// called `get` (through that thread's event loop, never inside `get` itself).
// Scripting and inspection are safe from any thread.
//
// Keep the fake alive until the client using it has been destroyed (the client's
// shared ownership does that by itself).
class FakeTransport : public Transport {
public:
    FakeTransport();
    ~FakeTransport() override;

    // A ready-made answer.
    static HttpAnswer answer(int status, QByteArray body = {},
                             std::vector<std::pair<QString, QString>> headers = {});

    // The answer for requests that are not held. Initially none ("no HTTP answer").
    void setAnswer(std::optional<HttpAnswer> answer);
    // While holding, new requests wait for release() instead of being answered.
    void setHolding(bool holding);

    void get(const QNetworkRequest &request, Done done) override;

    QList<QNetworkRequest> requests() const;
    int requestCount() const;
    // Waits, running this thread's events, until at least `count` requests have come.
    bool waitForRequests(int count, int timeoutMs = 5000) const;

    // Requests held and not yet released.
    int heldCount() const;
    // Answers the held request at `index` (0: the oldest held) with `answer`, on the
    // thread that sent it. False when there is no such request.
    bool release(std::optional<HttpAnswer> answer, int index = 0);

    // Every thread on which a `done` has run so far, in order.
    QList<QThread *> doneThreads() const;

private:
    struct Held {
        Done done;
        QObject *context;
    };
    void deliver(QObject *context, Done done, std::optional<HttpAnswer> answer);

    mutable QMutex m_mutex;
    std::optional<HttpAnswer> m_answer;
    bool m_holding = false;
    QList<QNetworkRequest> m_requests;
    std::vector<Held> m_held;
    QList<QThread *> m_doneThreads;
    // One per request, living on the sender's thread, so the answer is delivered there.
    // Kept until the fake goes, by which time the sender's thread has ended.
    std::vector<std::unique_ptr<QObject>> m_contexts;
};

} // namespace meterline::test
