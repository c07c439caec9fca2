#pragma once

// Support for the token-leak check (scripts/stages/30-token-leak.sh). It runs the
// suite with a recognisable sentinel as the access token and then looks for the
// sentinel in everything the tests printed and wrote; only the Authorization header
// may carry it. Tests that place a login token take it from testAccessToken(), and
// keep the folders the program wrote to (and the requests a test server recorded)
// where the check can read them.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include "TlsTestServer.h"

#include <utility>

namespace meterline::test {

// The token for logins that tests make up: the sentinel while the leak check runs
// (METERLINE_LEAK_SENTINEL), otherwise a placeholder in the real token's shape.
inline QString testAccessToken()
{
    const QString sentinel = qEnvironmentVariable("METERLINE_LEAK_SENTINEL");
    return sentinel.isEmpty() ? QStringLiteral("sk-ant-oat01-placeholder-token") : sentinel;
}

// True while the leak check runs: temporary folders are then kept for it to read.
inline bool keepTemporaryFolders()
{
    return qEnvironmentVariableIsSet("METERLINE_KEEP_TEMP");
}

// A temporary folder (under TMPDIR) that the leak check keeps after the test.
class KeptTemporaryDir : public QTemporaryDir {
public:
    KeptTemporaryDir() { setAutoRemove(!keepTemporaryFolders()); }
};

// A recorded request as it went over the wire.
inline QByteArray rawRequest(const RecordedRequest &request)
{
    QByteArray out = request.method + ' ' + request.target + " HTTP/1.1\r\n";
    for (const auto &[name, value] : request.headers)
        out += name + ": " + value + "\r\n";
    return out + "\r\n" + request.body;
}

// Appends requests, as sent, to `<folder>/requests.http` when the leak check runs; it
// skips the Authorization lines there and finds the sentinel nowhere else.
inline void keepRequests(const QString &folder, const QList<QByteArray> &rawRequests)
{
    if (!keepTemporaryFolders())
        return;
    QFile file(QDir(folder).filePath(QStringLiteral("requests.http")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    for (const QByteArray &request : rawRequests)
        file.write(request + "\r\n");
}

} // namespace meterline::test
