#pragma once

// Sets (or unsets) one environment variable for the guard's life and puts back what was
// there, set or not, when it ends: also when a failed check returns early.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace meterline::test {

class ScopedEnv {
public:
    // std::nullopt unsets the variable.
    ScopedEnv(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name))
    {
        set(value);
    }
    ~ScopedEnv()
    {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    // Changes the value while the guard lives; the end still restores the first one.
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_saved;
};

} // namespace meterline::test
