// Records every change of a window title that any client asks the X server
// for, in the order the server receives them, through the RECORD extension.
// Reading the property after a change notice (as xprop -spy does) can miss
// texts that follow each other quickly; the requests themselves cannot be
// missed. Prints "ready" on stderr once recording, then one line per change
// on stdout: the window id in hex, a tab, the new _NET_WM_NAME text.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <sys/select.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

Atom gNetWmName = None;
volatile std::sig_atomic_t gStop = 0;

std::uint32_t word(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the client and we share the machine's byte order
}

void onIntercept(XPointer, XRecordInterceptData* data) {
  if (data->category == XRecordFromClient && data->data != nullptr) {
    const unsigned char* req = data->data;
    const std::size_t bytes = static_cast<std::size_t>(data->data_len) * 4;
    if (bytes >= 24 && req[0] == X_ChangeProperty && word(req + 8) == gNetWmName && req[16] == 8) {
      const std::uint32_t length = word(req + 20);
      if (24 + static_cast<std::size_t>(length) <= bytes) {
        std::printf("0x%x\t%.*s\n", word(req + 4), static_cast<int>(length),
                    reinterpret_cast<const char*>(req + 24));
        std::fflush(stdout);
      }
    }
  }
  XRecordFreeData(data);
}

}  // namespace

int main() {
  std::signal(SIGTERM, [](int) { gStop = 1; });
  std::signal(SIGINT, [](int) { gStop = 1; });
  Display* control = XOpenDisplay(nullptr);
  Display* dataLink = XOpenDisplay(nullptr);
  if (control == nullptr || dataLink == nullptr) {
    std::fprintf(stderr, "title_recorder: cannot open the display\n");
    return 2;
  }
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(control, &major, &minor)) {
    std::fprintf(stderr, "title_recorder: no RECORD extension\n");
    return 2;
  }
  gNetWmName = XInternAtom(control, "_NET_WM_NAME", False);
  XRecordRange* range = XRecordAllocRange();
  range->core_requests.first = X_ChangeProperty;
  range->core_requests.last = X_ChangeProperty;
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XSync(control, False);
  if (!XRecordEnableContextAsync(dataLink, context, onIntercept, nullptr)) {
    std::fprintf(stderr, "title_recorder: cannot enable recording\n");
    return 2;
  }
  std::fprintf(stderr, "ready\n");
  const int fd = ConnectionNumber(dataLink);
  while (!gStop) {
    XRecordProcessReplies(dataLink);
    fd_set read;
    FD_ZERO(&read);
    FD_SET(fd, &read);
    timeval timeout{0, 50000};
    select(fd + 1, &read, nullptr, nullptr, &timeout);
  }
  XRecordDisableContext(control, context);
  XRecordFreeContext(control, context);
  XFlush(control);
  XFree(range);
  XCloseDisplay(control);
  return 0;
}
