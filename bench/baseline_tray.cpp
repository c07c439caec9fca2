// The floor of the toolkit for Meterline's job, run next to the app by the process
// benchmark: a bare Qt tray program that shows a fixed icon (with a one-row menu, as any
// tray program needs a way out) and makes one HTTPS GET to the same provider address as
// the app under benchmark, trusting the same test CA. Nothing else: no history, no
// timers, no settings. Prints "fetched <status>" once the answer has been read.
#include "BaselineTls.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPixmap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {

QIcon fixedIcon()
{
    QIcon icon;
    for (const int scale : {1, 2}) {
        QImage image(24 * scale, 16 * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(0, 5 * scale, 24 * scale, 6 * scale, QColor(128, 128, 128));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QSystemTrayIcon tray(fixedIcon());
    tray.setToolTip(QStringLiteral("Baseline"));
    tray.setContextMenu(&menu);
    tray.show();

    const std::optional<QSslConfiguration> tls = baselineTls();
    if (!tls)
        return 1;

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral(BASELINE_API_BASE_URL "/api/oauth/usage")));
    request.setSslConfiguration(*tls);
    request.setRawHeader("Authorization", "Bearer baseline-placeholder");
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("anthropic-beta", "oauth-2025-04-20");
    QNetworkReply *reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, &app, [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool parsed = QJsonDocument::fromJson(reply->readAll()).isObject();
        std::printf("fetched %d%s\n", status, parsed ? "" : " (no JSON object)");
        std::fflush(stdout);
        reply->deleteLater();
    });
    return app.exec();
}
