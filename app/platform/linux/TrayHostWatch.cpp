#include "TrayHostWatch.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace meterline {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Shared by the blocking and the asynchronous query, so both read the same property. Get wraps its
// answer in a variant, which the callers unwrap through QDBusVariant.
QDBusMessage hostPropertyCall()
{
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    return call;
}

// Blocks for one round trip. The 0 has the atom created if the name is not in use yet, so a tray
// that starts later can still be matched against it.
xcb_atom_t atom(xcb_connection_t *x11, const QByteArray &name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(x11, 0, name.size(), name.constData());
    // xcb hands replies over as malloc'ed memory, hence free as the deleter here and below.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x11, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
} // namespace

TrayHostWatch::TrayHostWatch(const QDBusConnection &session, xcb_connection_t *x11,
                             std::chrono::milliseconds hostGrace, QObject *parent)
    : QObject(parent), m_session(session), m_x11(x11)
{
    m_grace.setSingleShot(true);
    m_grace.setInterval(hostGrace);
    connect(&m_grace, &QTimer::timeout, this, &TrayHostWatch::found);
    if (!m_x11)
        return;
    // The tray of the screen the app runs on, as the XEmbed tray protocol names it.
    int screenNumber = 0;
    char *host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screenNumber))
        std::free(host);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_x11));
    for (int i = 0; screens.rem && i < screenNumber; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        m_x11 = nullptr;
        return;
    }
    m_root = screens.data->root;
    m_trayAtom = atom(m_x11, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    m_managerAtom = atom(m_x11, "MANAGER");
}

TrayHostWatch::~TrayHostWatch()
{
    if (m_filtering)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayHostWatch::watcherOnBus() const
{
    return m_session.isConnected() && m_session.interface()->isServiceRegistered(watcherService).value();
}

bool TrayHostWatch::statusNotifierHostRegistered(const QDBusConnection &session)
{
    if (!session.isConnected() || !session.interface()->isServiceRegistered(watcherService).value())
        return false;
    // This call waits at most two seconds; a timeout comes back as an error message and so counts
    // as no host.
    const QDBusMessage reply = session.call(hostPropertyCall(), QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool TrayHostWatch::xembedTrayPresent()
{
    if (!m_x11 || m_trayAtom == XCB_ATOM_NONE)
        return false;
    // An XEmbed tray owns this selection while it runs, so no owner means no tray now.
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(m_x11, m_trayAtom);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(m_x11, cookie, nullptr), &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

bool TrayHostWatch::hostAvailable()
{
    return statusNotifierHostRegistered(m_session) || (xembedTrayPresent() && !watcherOnBus());
}

void TrayHostWatch::start()
{
    if (m_session.isConnected()) {
        // A watcher that appears, or one already there whose host registers, is asked
        // again. The signal is taken from any sender: a watcher that has just taken its
        // name may send it before this connection has learnt who owns the name.
        m_serviceWatcher = new QDBusServiceWatcher(watcherService, m_session,
                                                   QDBusServiceWatcher::WatchForRegistration, this);
        connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::askWatcher);
        m_session.connect(QString(), watcherPath, watcherInterface,
                          QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(askWatcher()));
    }
    if (m_x11 && m_trayAtom != XCB_ATOM_NONE && m_managerAtom != XCB_ATOM_NONE) {
        // A new tray announces itself to the root window's structure listeners.
        const xcb_get_window_attributes_cookie_t cookie = xcb_get_window_attributes(m_x11, m_root);
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(m_x11, cookie, nullptr), &std::free);
        if (attributes) {
            const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(m_x11, m_root, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(m_x11);
            QCoreApplication::instance()->installNativeEventFilter(this);
            m_filtering = true;
        }
    }
    // Whatever appeared while the watches were being set up.
    askWatcher();
    if (xembedTrayPresent())
        xembedTrayFound();
}

void TrayHostWatch::xembedTrayFound()
{
    if (!m_found && !m_grace.isActive())
        m_grace.start();
}

void TrayHostWatch::askWatcher()
{
    // A watcher that has taken its name but not yet served its object answers with an
    // error here; its host's registration, which that object receives, then sends the
    // signal that asks again.
    if (m_found || !m_session.isConnected())
        return;
    auto *pending = new QDBusPendingCallWatcher(m_session.asyncCall(hostPropertyCall()), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *pending;
        if (reply.isValid() && reply.value().variant().toBool())
            found();
    });
}

bool TrayHostWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_found || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->type == m_managerAtom && client->format == 32 && client->data.data32[1] == m_trayAtom)
        xembedTrayFound();
    return false;
}

void TrayHostWatch::found()
{
    if (m_found)
        return;
    m_found = true;
    m_grace.stop();
    Q_EMIT available();
}

} // namespace meterline
