#pragma once
// The trust of the bare baseline programs: the system's, and the test CA next to it
// (verification stays on). Absent, with a message, when the CA file cannot be read.
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>
#include <optional>

inline std::optional<QSslConfiguration> baselineTls()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile caFile(QStringLiteral(BASELINE_EXTRA_CA_FILE));
    if (!caFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "baseline: cannot read the test CA\n");
        return std::nullopt;
    }
    tls.addCaCertificates(QSslCertificate::fromData(caFile.readAll(), QSsl::Pem));
    return tls;
}
