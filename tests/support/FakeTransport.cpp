#include "FakeTransport.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>
#include <QTest>
#include <QThread>

namespace meterline::test {

FakeTransport::FakeTransport() = default;
FakeTransport::~FakeTransport() = default;

HttpAnswer FakeTransport::answer(int status, QByteArray body,
                                 std::vector<std::pair<QString, QString>> headers)
{
    return HttpAnswer{status, std::move(headers), std::move(body)};
}

void FakeTransport::setAnswer(std::optional<HttpAnswer> answer)
{
    QMutexLocker lock(&m_mutex);
    m_answer = std::move(answer);
}

void FakeTransport::setHolding(bool holding)
{
    QMutexLocker lock(&m_mutex);
    m_holding = holding;
}

void FakeTransport::get(const QNetworkRequest &request, Done done)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
    auto context = std::make_unique<QObject>(); // belongs to the calling thread
    QObject *raw = context.get();
    m_contexts.push_back(std::move(context));
    if (m_holding)
        m_held.push_back(Held{std::move(done), raw});
    else
        deliver(raw, std::move(done), m_answer);
}

void FakeTransport::deliver(QObject *context, Done done, std::optional<HttpAnswer> answer)
{
    QMetaObject::invokeMethod(
        context,
        [this, done = std::move(done), answer = std::move(answer)] {
            {
                QMutexLocker lock(&m_mutex);
                m_doneThreads.append(QThread::currentThread());
            }
            done(answer);
        },
        Qt::QueuedConnection);
}

QList<QNetworkRequest> FakeTransport::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int FakeTransport::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests.size();
}

bool FakeTransport::waitForRequests(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return requestCount() >= count; }, timeoutMs);
}

int FakeTransport::heldCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_held.size());
}

bool FakeTransport::release(std::optional<HttpAnswer> answer, int index)
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || index >= static_cast<int>(m_held.size()))
        return false;
    Held held = std::move(m_held[index]);
    m_held.erase(m_held.begin() + index);
    deliver(held.context, std::move(held.done), std::move(answer));
    return true;
}

QList<QThread *> FakeTransport::doneThreads() const
{
    QMutexLocker lock(&m_mutex);
    return m_doneThreads;
}

} // namespace meterline::test
