#pragma once

#include "ControllerRig.h"
#include "FakeCredentialSource.h"
#include "TlsTestServer.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <random>

namespace meterline::test {

// A long run of the real status controller over the real usage client, HTTPS transport
// and readings file, against a provider on 127.0.0.1 that answers from a seeded script of
// good and bad answers. Only the clock is fake: each cycle moves it on (a five-minute
// tick, a tick too soon, a wake-up after a while, a forced refresh) and triggers the
// controller as its timer, its wake watch or its menu would. After each cycle the run
// checks what happened against its own model of the rules. The suite and the benchmark
// both run it; it lives on the thread that makes it and runs that thread's event loop.
class Soak {
public:
    enum class Answer {
        good,
        unavailable,
        rateLimited,
        unauthorized,
        cutOff,
        malformed,
        redirect,
        late,
        timeout
    };

    struct Options {
        quint32 seed = 17;
        // Answers that never come, each costing the transport's full time-out (15 s of
        // real time): the other stalls are answers held back briefly mid-body.
        int timeouts = 0;
        int expectedCycles = 1000; // spreads the time-outs over the run
    };

    explicit Soak(Options options);
    ~Soak();

    // Listens; false when the server cannot.
    bool start();
    // Runs one cycle; the first rule it broke, or an empty text.
    QString cycle();
    // The readings file against the good answers of the last 48 hours before the latest
    // one; the difference, or an empty text.
    QString checkHistory() const;

    int cycles() const { return m_cycles; }
    int requests() const { return m_requests; }
    int count(Answer answer) const { return m_answered[static_cast<int>(answer)]; }
    bool lastCycleFetched() const { return m_lastFetched; }
    ControllerRig &rig() { return *m_rig; }
    TlsTestServer &server() { return m_server; }

    // Open file descriptors and threads of this process.
    struct Counts {
        int fds = 0;
        int threads = 0;
        friend bool operator==(const Counts &, const Counts &) = default;
    };
    static Counts counts();
    // The counts with no connection open: the server drops every connection (the
    // answers held open too) and the count is taken once it has settled.
    Counts settledCounts();

private:
    struct Model {
        std::optional<Instant> lastRequest;
        UsageState state;
        QList<Reading> good; // the good answers' readings of the last 48 hours, oldest first
    };

    Answer pick();
    ServerResponse respond(Answer answer);
    void apply(Answer answer, Instant now);
    QString compare() const;

    Options m_options;
    std::mt19937 m_random;
    TlsTestServer m_server;
    std::shared_ptr<FakeCredentialSource> m_credentials;
    std::unique_ptr<ControllerRig> m_rig;
    Model m_model;
    // The provider's numbers, which climb and now and then start again.
    double m_week = 0;
    double m_five = 0;
    Instant m_weekResets;
    Instant m_fiveResets;
    int m_retryAfter = 0;
    int m_cycles = 0;
    int m_requests = 0;
    int m_timeoutsLeft = 0;
    bool m_lastFetched = false;
    bool m_heldBefore = false;       // the cycle began with a forced refresh held
    std::optional<Answer> m_pending; // the answer the server gives to this cycle's request
    int m_answered[9] = {};
};

QString toString(Soak::Answer answer);

} // namespace meterline::test
