/*
 * Sends progress to launchers as a D-Bus signal on the session bus. Show and Hide both go through
 * Send, which builds and sends the message only while the bus is connected.
 */
#include "app/window/LauncherProgress.h"

#include <QDBusConnection>
#include <QVariantMap>

namespace velmora {

void TLauncherProgress::Show(double fraction) {
    shown_ = true;
    Send(fraction, true);
}

void TLauncherProgress::Hide() {
    // A Hide with no Show since the last one sends nothing.
    if (!shown_) {
        return;
    }
    shown_ = false;
    Send(0.0, false);
}

void TLauncherProgress::Send(double fraction, bool visible) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.send(LauncherEntryUpdate(fraction, visible));
    }
}

QDBusMessage LauncherEntryUpdate(double fraction, bool visible) {
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/velmora/Velmora"),
                                                      QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                      QStringLiteral("Update"));
    const QVariantMap properties{{QStringLiteral("progress"), fraction},
                                 {QStringLiteral("progress-visible"), visible}};
    // Arguments go by position: the application's URI first, then the map of properties.
    message << QStringLiteral("application://velmora.desktop") << properties;
    return message;
}

}  // namespace velmora
