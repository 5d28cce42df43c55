#include "codecs/pixel_format.h"

#include <iomanip>

namespace destreak {

// A one-line description for test names and failure messages, for instance
// "info 16bpp bitfields(7c00,3e0,1f) bottom-up" or "core 8bpp 256 colours".
std::ostream& operator<<(std::ostream& os, const PixelFormat& f) {
  os << (f.header == HeaderKind::Core ? "core " : "info ") << f.bitsPerPixel << "bpp";
  if (f.compression == Compression::BitFields) {
    os << " bitfields(" << std::hex << f.redMask << ',' << f.greenMask << ',' << f.blueMask << std::dec
       << ')';
  }
  if (!f.palette.empty()) os << ' ' << f.palette.size() << " colours";
  os << (f.topDown ? " top-down" : " bottom-up");
  if (f.xPelsPerMeter != 0 || f.yPelsPerMeter != 0) {
    os << ' ' << f.xPelsPerMeter << 'x' << f.yPelsPerMeter << "ppm";
  }
  if (f.colorsUsed != 0) os << " used=" << f.colorsUsed;
  if (f.colorsImportant != 0) os << " important=" << f.colorsImportant;
  return os;
}

}  // namespace destreak
