#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace meterline {

// One running app per user. The first start holds a lock file and listens on a local
// socket beside it, both in the user's runtime folder (mode 0700); a later start finds
// the lock held, asks the running app to refresh over the socket and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        first,       // this process holds the lock and listens; it runs the app
        signalled,   // another process runs the app and took the request
        unguarded,   // no lock could be made (no runtime folder, no rights): run anyway
        unreachable, // another process holds the lock but did not answer in time
    };

    // `folder`: where the lock and the socket go; empty for the default (the user's
    // runtime folder, QStandardPaths::RuntimeLocation).
    explicit SingleInstance(QString folder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock (a stale one, left by a process that is gone, is taken over) or
    // hands the request to the process that holds it. Waits at most `waitMs` for a
    // holder that is still setting up its socket, and a while longer for the answer of
    // one that took the request.
    Outcome claim(int waitMs = 5000);

    QString lockPath() const;
    QString socketPath() const;

    // The one request a peer may send, and the answer to it.
    static QByteArray refreshRequest() { return QByteArrayLiteral("refresh\n"); }
    static QByteArray acknowledgement() { return QByteArrayLiteral("ok\n"); }

Q_SIGNALS:
    // Another start asked this one to refresh.
    void refreshRequested();

private:
    enum class Told { answered, unanswered, notListening };
    bool listen();
    Told tell();
    void serve(QLocalSocket *peer);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace meterline
