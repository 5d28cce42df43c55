// The buffer the TIFF, PNG and FITS codecs encode a file into before it
// goes to disk through AtomicFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace destreak {

// Bytes that grow without being cleared first: a 200 MB encoding is written
// once, so zero-filling it beforehand would double the cost.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Throws EOutOfMemory.
  void reserve(std::size_t bytes);
  // Writes at `offset`, growing the buffer (any gap reads as zero).
  void writeAt(std::size_t offset, const void* bytes, std::size_t count);
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace destreak
