// The floor of the toolkit for one refresh, run by the benchmark next to the app's
// refresh path: a bare Qt program that makes the same GET to the same provider, with the
// same test CA trusted, again and again, spaced like refreshes, and after each answer
// makes the one durable write a refresh must make: <file> replaced, synced and renamed
// over the old one by QSaveFile, with bytes of the history's size. Nothing else: no
// decoding of the history, no icon, no settings.
//
//   meterline_bench_get_baseline <url> <count> <spacing ms> <file>
// Reads <file> once, then makes <count> + 1 GETs, the first not counted, each followed by
// writing those bytes back over <file>. Prints "cpu <µs> <answers>": the CPU time of the
// process (all threads) from just before the second GET to the end of the last spacing,
// and how many counted GETs were answered 200 with a JSON object and written.
#include "BaselineTls.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

namespace {

double processCpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: %s <url> <count> <spacing ms> <file>\n", argv[0]);
        return 2;
    }
    const QUrl url(args[1]);
    const int count = args[2].toInt();
    const int spacingMs = args[3].toInt();
    const QString path = args[4];
    QByteArray history;
    if (QFile file(path); file.open(QIODevice::ReadOnly))
        history = file.readAll();
    if (history.isEmpty()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], qPrintable(path));
        return 1;
    }
    // A temporary file beside it, synced, renamed over it: what the app's history write does.
    const auto replace = [&] {
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(history) == history.size() && file.commit();
    };

    const std::optional<QSslConfiguration> tls = baselineTls();
    if (!tls)
        return 1;

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setSslConfiguration(*tls);
    request.setRawHeader("Authorization", "Bearer baseline-placeholder");
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("anthropic-beta", "oauth-2025-04-20,fine-grained-tool-streaming-2025-05-14");
    request.setTransferTimeout(15000);
    // Refreshes come minutes apart, by when Qt has long dropped the idle connection and
    // its TLS context (after 120 s): each GET starts afresh, as here within the short
    // spacing of a run.
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);

    // One GET that is not counted first: it pays for loading the trust store and the like.
    int sent = 0;
    int answered = 0;
    double start = 0;
    std::function<void()> next = [&] {
        if (sent == 1)
            start = processCpuMicroseconds();
        if (sent == count + 1) {
            std::printf("cpu %.0f %d\n", processCpuMicroseconds() - start, answered);
            std::fflush(stdout);
            app.quit();
            return;
        }
        QNetworkReply *reply = network.get(request);
        const bool counted = sent++ > 0;
        QObject::connect(reply, &QNetworkReply::finished, &app, [&, reply, counted] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const bool good = status == 200 && QJsonDocument::fromJson(reply->readAll()).isObject();
            if (good && replace() && counted)
                ++answered;
            reply->deleteLater();
            QTimer::singleShot(spacingMs, &app, next);
        });
    };
    next();
    return app.exec();
}
