#include "ui/before_snapshot.h"

#include <cstring>
#include <exception>

#include "platform/errors.h"

namespace destreak {

void BeforeSnapshot::take(const Picture& picture) noexcept {
  if (picture.kind() != GraphicKind::Bitmap) return;
  taken_ = true;
  bitmap_.reset();  // first, so that the old and the new copy are never both held
  failure_.clear();
  try {
    const Bitmap& held = picture.bitmap();
    // Storage of the same size and format (all zero pages until written),
    // then the pixel array as it is.
    auto copy = std::make_unique<Bitmap>(held.widthPx(), held.heightPx(), held.format());
    if (held.dataBytes() != 0) std::memcpy(copy->data(), held.data(), held.dataBytes());
    bitmap_ = std::move(copy);
  } catch (...) {
    // Without memory for it (or whatever else stopped it) there is no
    // earlier picture; the Apply must not fail for that.
    try {
      failure_ = QString::fromStdString(errorMessage(std::current_exception(), Lang::English));
    } catch (...) {
      failure_ = QStringLiteral("Out of memory");  // static text: takes no memory
    }
  }
}

void BeforeSnapshot::clear() {
  bitmap_.reset();
  failure_.clear();
}

}  // namespace destreak
