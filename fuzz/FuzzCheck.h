#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// A property that must hold for every input. Unlike assert() it stays on in release
// builds, and it aborts so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace fuzz {

// The input as bytes that end exactly where the input ends (no terminating zero), so
// a read past the end lands in AddressSanitizer's red zone. libFuzzer's own buffer is
// already exactly sized; the bytes are not copied.
inline QByteArray exactBytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// The input read as UTF-8 text, copied into a buffer of exactly its length.
class ExactText {
public:
    ExactText(const std::uint8_t *data, std::size_t size)
    {
        const QString decoded =
            QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
        m_size = decoded.size();
        m_buffer.reset(new char16_t[static_cast<std::size_t>(m_size)]);
        std::memcpy(m_buffer.get(), decoded.utf16(), static_cast<std::size_t>(m_size) * sizeof(char16_t));
    }
    QStringView view() const { return QStringView(m_buffer.get(), m_size); }

private:
    std::unique_ptr<char16_t[]> m_buffer;
    qsizetype m_size = 0;
};

} // namespace fuzz
