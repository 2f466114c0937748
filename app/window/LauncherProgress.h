#pragma once
// The batch's progress on the desktop's launcher or task bar, for docks that
// listen for com.canonical.Unity.LauncherEntry (KDE's task manager, Dash to
// Dock, Plank). Without a session bus nothing is sent.

#include <QDBusMessage>

namespace velmora {

class TLauncherProgress {
public:
    // fraction from 0 to 1.
    void Show(double fraction);
    void Hide();

private:
    void Send(double fraction, bool visible);
    bool shown_ = false;
};

// The Update signal for the launcher entry of velmora.desktop.
QDBusMessage LauncherEntryUpdate(double fraction, bool visible);

}  // namespace velmora
