#pragma once
// The windows an office process shows on the X11 screen, read from the server itself: the
// show window is the process's mapped full-screen top-level (no title or class is relied on;
// they follow the program's language).

#include <QString>
#include <QtGlobal>

namespace office {

// The mapped top-level window of process `pid` in the full-screen state (_NET_WM_PID,
// _NET_WM_STATE_FULLSCREEN), directly under the root or under a window manager's frame; 0
// when there is none yet. Raises EOfficeError when the X11 display cannot be opened.
quintptr FindFullScreenWindow(qint64 pid);

}  // namespace office
