#pragma once
// Window states that Qt has no call for, set through the X11 window
// manager protocol (EWMH). Nothing happens on other platforms.

class QWindow;

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR: the window's taskbar button.
void setX11SkipTaskbar(QWindow *window, bool skip);
