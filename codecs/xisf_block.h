// An XISF data block as stored: its compression (zlib, LZ4, LZ4HC or
// Zstandard, each with optional byte shuffling, in one or more sub-blocks)
// and its checksum, both named by attributes of the element that locates it.
// Compressed bytes and checksums only; what the bytes mean is the codec's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace destreak {

// A decimal number of the header (a size, a position), all of `text`.
bool parseXisfNumber(std::string_view text, std::uint64_t& value);

enum class XisfCodec { None, Zlib, Lz4, Lz4hc, Zstd };

struct XisfCompression {
  XisfCodec codec = XisfCodec::None;
  bool shuffled = false;       // "+sh": the bytes of each item grouped by position
  std::size_t itemBytes = 1;   // the shuffled item's size
  std::uint64_t rawBytes = 0;  // the block's size uncompressed
  // (compressed, uncompressed) bytes of each sub-block; empty for one block.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> subblocks;
};

// The "compression" and "subblocks" attributes (either may be null). Throws
// EInvalidGraphic (PictureUnsupported or PictureDamaged) naming `name`.
XisfCompression parseCompression(const std::string* compression, const std::string* subblocks,
                                 std::uint64_t storedBytes, const std::string& name);
// The attributes back, for a block compressed by compressBlock.
std::string compressionText(const XisfCompression& c);
std::string subblocksText(const XisfCompression& c);

// Decompresses `stored` into exactly c.rawBytes at `out`, then unshuffles.
// A block that gives more or fewer bytes than declared is refused
// (XisfBlockSize) as soon as it overflows: a bomb costs no more memory than
// the picture it claims.
void decompressBlock(const XisfCompression& c, const std::uint8_t* stored, std::size_t storedBytes, std::uint8_t* out,
                     const std::string& name);
// `raw` compressed with c's codec and shuffling; c.rawBytes and c.subblocks
// are set to what was written. Throws EWriteError.
std::vector<std::uint8_t> compressBlock(XisfCompression& c, const std::uint8_t* raw, std::size_t rawBytes,
                                        const std::string& name);

// The "checksum" attribute: the algorithm as written (sha-1, sha1, sha-256,
// sha256, sha-512, sha512, sha3-256, sha3-512) and the digest in hex.
struct XisfChecksum {
  std::string algorithm;
  std::string digest;
};
// Throws PictureUnsupported for an algorithm not listed.
XisfChecksum parseChecksum(const std::string& attribute, const std::string& name);
// The lower-case hex digest of `bytes` by `algorithm` (one parseChecksum took).
std::string digestHex(std::string_view algorithm, const std::uint8_t* bytes, std::size_t size);

}  // namespace destreak
