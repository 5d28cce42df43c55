// Closing a window the way a window manager's close box does: a
// WM_DELETE_WINDOW message. Kept apart because Xlib's macros clash with Qt's
// headers.
#pragma once

// False when the display cannot be opened.
bool sendDeleteWindow(unsigned long window);

// The display's resource database (what `xrdb` loads, such as
// "Xft.dpi:\t144\n") for as long as this lives; removed again at the end.
// Holds a connection meanwhile: a server that resets when its last client
// leaves forgets them (tools/with-xvfb starts Xvfb with -noreset).
class DisplayResources {
 public:
  explicit DisplayResources(const char* resources);
  ~DisplayResources();
  DisplayResources(const DisplayResources&) = delete;
  DisplayResources& operator=(const DisplayResources&) = delete;
  bool ok() const noexcept { return display_ != nullptr; }

 private:
  void* display_;
};
