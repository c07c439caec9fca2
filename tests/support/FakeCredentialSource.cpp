#include "FakeCredentialSource.h"

#include <QMutexLocker>
#include <QThread>

namespace meterline::test {

FakeCredentialSource::FakeCredentialSource(std::optional<Credential> credential)
    : m_credential(std::move(credential))
{}

void FakeCredentialSource::setCredential(std::optional<Credential> credential)
{
    QMutexLocker lock(&m_mutex);
    m_credential = std::move(credential);
}

std::optional<Credential> FakeCredentialSource::load()
{
    QMutexLocker lock(&m_mutex);
    ++m_loads;
    m_lastLoadThread = QThread::currentThread();
    return m_credential;
}

int FakeCredentialSource::loadCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_loads;
}

QThread *FakeCredentialSource::lastLoadThread() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastLoadThread;
}

} // namespace meterline::test
