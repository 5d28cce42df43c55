/*
 * Talks to the X server over connections of its own: one lasts for a single close request, the
 * other from setting a root window property until deleting it.
 */
#include "tests/app/x11_close.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

bool sendDeleteWindow(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes Xlib read data.l, an array of longs, even where long has 64 bits.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty mask the event goes to the client that created the window; nonzero means only
  // that it was encoded, not that the window closed.
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  // Closing also flushes the queued event.
  XCloseDisplay(display);
  return sent != 0;
}

DisplayResources::DisplayResources(const char* resources) : display_(XOpenDisplay(nullptr)) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "RESOURCE_MANAGER", False), XA_STRING,
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(resources),
                  static_cast<int>(std::strlen(resources)));
  // Waits until the server has handled the change, so clients connecting after construction find
  // it.
  XSync(display, False);
}

DisplayResources::~DisplayResources() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  // Deletes the property outright; a value it held before construction does not come back.
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "RESOURCE_MANAGER", False));
  XCloseDisplay(display);
}
