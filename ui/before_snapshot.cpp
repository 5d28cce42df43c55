#include "ui/before_snapshot.h"

#include <sys/mman.h>

#include <cstring>
#include <exception>

#include "platform/errors.h"

namespace destreak {
namespace {

// Address space the copy leaves for the rest of the Apply and for the
// window after it (a thread's stack and heap, captions, the pyramids'
// scratch, an error box). Without it a copy that only just fits under an
// address-space limit made the Apply itself fail a moment later.
constexpr std::size_t kSpareBytes = std::size_t{64} << 20;

// Whether `bytes` and the spare room can be had now: asked of the system as
// one reservation that is given back at once, so that nothing of the heap
// changes when they cannot.
bool roomFor(std::size_t bytes) {
  const std::size_t asked = bytes + kSpareBytes;
  void* block = mmap(nullptr, asked, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return false;
  munmap(block, asked);
  return true;
}

}  // namespace

void BeforeSnapshot::take(const Picture& picture) noexcept {
  if (picture.kind() != GraphicKind::Bitmap) return;
  taken_ = true;
  bitmap_.reset();  // first, so that the old and the new copy are never both held
  failure_.clear();
  try {
    const Bitmap& held = picture.bitmap();
    if (!roomFor(held.dataBytes())) throwOutOfPictureMemory();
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
