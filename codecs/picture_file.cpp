/*
 * A growable byte buffer over one realloc block with a single owner: moves hand the block over,
 * and writeAt grows it through reserve.
 */
#include "codecs/picture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/errors.h"
#include "platform/huge_pages.h"

namespace destreak {

ByteBuffer::~ByteBuffer() { std::free(data_); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  // Held apart from data_ because a failed realloc leaves the old block allocated, and the buffer
  // must still own it when the exception leaves.
  auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, bytes));
  if (!grown) throw EOutOfMemory(Msg::OutOfMemory);
  data_ = grown;
  capacity_ = bytes;
  adviseHugePages(data_, capacity_);
}

void ByteBuffer::writeAt(std::size_t offset, const void* bytes, std::size_t count) {
  const std::size_t end = offset + count;
  // Growing by half spares repeated appends a reallocation each: at capacity 8192, an end of 8193
  // reserves 16384.
  if (end > capacity_) reserve(std::max(end, capacity_ + capacity_ / 2 + 4096));
  // realloc leaves added bytes indeterminate, so a gap is zeroed: size 10 and offset 16 clear
  // bytes 10 to 15.
  if (offset > size_) std::memset(data_ + size_, 0, offset - size_);
  if (count > 0) std::memcpy(data_ + offset, bytes, count);
  size_ = std::max(size_, end);
}

}  // namespace destreak
