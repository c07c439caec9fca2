#pragma once

#include "CredentialSource.h"

#include <QMutex>

#include <optional>

class QThread;

namespace meterline::test {

// A credential source that hands out a scripted login (or none) and counts its loads.
// Safe to call and to script from any thread.
class FakeCredentialSource : public CredentialSource {
public:
    explicit FakeCredentialSource(std::optional<Credential> credential = std::nullopt);

    // What the next loads yield; nothing means "no login found".
    void setCredential(std::optional<Credential> credential);

    std::optional<Credential> load() override;

    int loadCount() const;
    // The thread of the latest load (nullptr before the first).
    QThread *lastLoadThread() const;

private:
    mutable QMutex m_mutex;
    std::optional<Credential> m_credential;
    int m_loads = 0;
    QThread *m_lastLoadThread = nullptr;
};

} // namespace meterline::test
