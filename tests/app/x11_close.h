// Closing a window the way a window manager's close box does: a
// WM_DELETE_WINDOW message. Kept apart because Xlib's macros clash with Qt's
// headers.
#pragma once

// False when the display cannot be opened.
bool sendDeleteWindow(unsigned long window);
