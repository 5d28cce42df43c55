/*
 * Turns a stored block into raw bytes and back, and translates the attributes that describe it. On
 * reading, parseCompression and parseChecksum turn attribute text into plain structs, digestHex
 * sums the stored bytes, and decompressBlock undoes the codec first and the byte shuffle second.
 * On writing, compressBlock runs the same steps in reverse and records in the struct the sizes
 * that compressionText and subblocksText then spell out. decompressOne and compressOne handle a
 * single stream each, while the block functions share sub-blocks out to the workers. Nothing is
 * kept between calls; the XisfCompression passed around is the one thing that links them.
 */
#include "codecs/xisf_block.h"

#include <lz4.h>
#include <lz4hc.h>
// OpenSSL's libcrypto for the digests: on every Debian system already, with
// the SHA extensions' code paths (a 200 MB block sums at disk speed), and it
// has every algorithm the format names, SHA-3 included; a SHA of our own
// would be slower and one more thing to prove right.
#include <openssl/evp.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

#include "codecs/byte_shuffle.h"
#include "platform/errors.h"
#include "platform/worker_pool.h"

namespace destreak {
namespace {

// These three helpers throw and so never return, which is why the code after a call can rely on
// the condition being ruled out. unsupported is for a form this reader does not handle, damaged
// for text or data that breaks the format, wrongSize for a byte count other than the declared one.
[[noreturn]] void unsupported(const std::string& name, const std::string& what) {
  throw EInvalidGraphic(Msg::PictureUnsupported, {name, "XISF", what});
}
[[noreturn]] void damaged(const std::string& name, const std::string& what) {
  throw EInvalidGraphic(Msg::PictureDamaged, {name, "XISF", what});
}
[[noreturn]] void wrongSize(const std::string& name, std::uint64_t got, std::uint64_t want) {
  throw EInvalidGraphic(Msg::XisfBlockSize, {name, std::to_string(got), std::to_string(want)});
}

// The parts are views into `text`, so the string behind it must outlive them. Empty parts are
// kept: "a:" gives "a" and "", and an empty text gives one empty part, so parts[0] exists whatever
// the input.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

struct CodecName {
  std::string_view text;
  XisfCodec codec;
};
constexpr CodecName kCodecs[] = {
    {"zlib", XisfCodec::Zlib}, {"lz4", XisfCodec::Lz4}, {"lz4hc", XisfCodec::Lz4hc}, {"zstd", XisfCodec::Zstd}};

// None has no entry in the table and gives an empty text, so a caller that builds an attribute has
// to rule None out first.
std::string_view codecText(XisfCodec codec) {
  for (const CodecName& c : kCodecs) {
    if (c.codec == codec) return c.text;
  }
  return "";
}

// zlib counts its buffers in 32 bits; a larger sub-block goes through in
// pieces of this size.
constexpr std::size_t kZlibPiece = std::size_t{1} << 30;

// Exactly `want` bytes at `out` from one zlib stream, or a refusal.
void inflateInto(const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out, std::size_t want,
                 const std::string& name) {
  // Zeroed before inflateInit because zlib reads the allocator fields and next_in from it; null
  // allocators select zlib's own.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EOutOfMemory(Msg::OutOfMemory);
  // The refusals below leave by exception, so the stream's memory is released by this guard's
  // destructor. It is set up only after inflateInit has succeeded.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  // inLeft and outLeft count what has not yet been handed to zlib, not what is unprocessed; the
  // rest of the current piece is in avail_in and avail_out.
  std::size_t inLeft = inBytes, outLeft = want;
  z.next_in = const_cast<Bytef*>(in);
  z.next_out = out;
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.avail_in == 0 && inLeft > 0) {
      z.avail_in = static_cast<uInt>(std::min(inLeft, kZlibPiece));
      inLeft -= z.avail_in;
    }
    if (z.avail_out == 0 && outLeft > 0) {
      z.avail_out = static_cast<uInt>(std::min(outLeft, kZlibPiece));
      outLeft -= z.avail_out;
    }
    // True only once the last piece of output is used up, since the step above would have refilled
    // it otherwise. With want = 0 this is reached on the first pass. The extra call also lets zlib
    // read the checksum that ends the stream and report Z_STREAM_END, which it may not have done
    // when the last wanted byte came out.
    if (z.avail_out == 0) {
      // Full: the stream must end here. One spare byte shows whether it
      // would give more (a bomb, or a wrong size) without inflating it all.
      std::uint8_t spare = 0;
      z.next_out = &spare;
      z.avail_out = 1;
      status = inflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0) wrongSize(name, want + 1, want);
      break;
    }
    const uInt availIn = z.avail_in;
    status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && availIn == 0 && inLeft == 0) break;  // input ran out
  }
  // Z_OK and Z_BUF_ERROR here mean that the stream stopped before its end without any corrupt data
  // being met, so the count reached is reported as a size mismatch. Other codes are real decoding
  // errors, and zlib's own message is passed on when it has one.
  if (status != Z_STREAM_END) {
    if (status == Z_OK || status == Z_BUF_ERROR) wrongSize(name, z.total_out, want);
    damaged(name, std::string("zlib: ") + (z.msg ? z.msg : "corrupt data"));
  }
  // A stream can end properly and still be short: one that holds 90 bytes where 100 are wanted
  // gets here with Z_STREAM_END and total_out = 90.
  if (z.total_out != want) wrongSize(name, z.total_out, want);
}

std::vector<std::uint8_t> deflateAll(const std::uint8_t* in, std::size_t inBytes, const std::string& name) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw EOutOfMemory(Msg::OutOfMemory);
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  // Room for data that does not shrink: the input plus a thousandth and 64 bytes, so 8388608 bytes
  // in give a buffer of 8397060. The loop enlarges it should that not be enough.
  std::vector<std::uint8_t> out(inBytes + inBytes / 1000 + 64);
  z.next_in = const_cast<Bytef*>(in);
  std::size_t inLeft = inBytes, produced = 0;
  for (int status = Z_OK; status != Z_STREAM_END;) {
    if (z.avail_in == 0 && inLeft > 0) {
      z.avail_in = static_cast<uInt>(std::min(inLeft, kZlibPiece));
      inLeft -= z.avail_in;
    }
    if (produced == out.size()) out.resize(out.size() + out.size() / 2 + 64);
    // Set again on each pass, because the resize above may have moved the buffer and left the old
    // pointer dangling.
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(std::min(out.size() - produced, kZlibPiece));
    const uInt before = z.avail_out;
    // Z_FINISH is given only when the input has been both handed over and consumed; sent earlier
    // it would end the stream with data still to come. Empty input goes straight to Z_FINISH and
    // still yields a complete, valid stream.
    status = deflate(&z, inLeft == 0 && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) throw EWriteError(Msg::PictureEncodeFailed, {name, "XISF", "zlib"});
    produced += before - z.avail_out;
  }
  out.resize(produced);
  return out;
}

void decompressOne(XisfCodec codec, const std::uint8_t* in, std::size_t inBytes, std::uint8_t* out, std::size_t want,
                   const std::string& name) {
  switch (codec) {
    case XisfCodec::None:
      // Nothing decodes here, so a length that differs from `want` has to be caught before the
      // copy.
      if (inBytes != want) wrongSize(name, inBytes, want);
      std::memcpy(out, in, want);
      return;
    case XisfCodec::Zlib:
      return inflateInto(in, inBytes, out, want, name);
    // LZ4HC differs from LZ4 only in how hard the compressor searches. The block format is the
    // same, so one decoder serves both.
    case XisfCodec::Lz4:
    case XisfCodec::Lz4hc: {
      // LZ4 blocks count in int; larger data come in sub-blocks.
      if (inBytes > INT_MAX || want > INT_MAX) unsupported(name, "an LZ4 sub-block over 2 GB");
      // The decoder is told the room at `out` and does not write past it. Data that need more give
      // a negative result, the same as corrupt data, which is why the message below names both.
      const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                        static_cast<int>(inBytes), static_cast<int>(want));
      if (n < 0) damaged(name, "LZ4: corrupt data or more than the declared size");
      if (static_cast<std::size_t>(n) != want) wrongSize(name, static_cast<std::uint64_t>(n), want);
      return;
    }
    case XisfCodec::Zstd: {
      const std::size_t n = ZSTD_decompress(out, want, in, inBytes);
      if (ZSTD_isError(n)) {
        // Zstandard stops when the output is full and does not say how much more there was, so the
        // size reported is the smallest that can be true: one byte more than wanted.
        if (ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall) wrongSize(name, want + 1, want);
        damaged(name, std::string("zstd: ") + ZSTD_getErrorName(n));
      }
      if (n != want) wrongSize(name, n, want);
      return;
    }
  }
}

// A few threads: the filter's own have finished by the time a result is
// compressed, and more give little on a block of one picture.
constexpr int kZstdWorkers = 4;

std::vector<std::uint8_t> compressOne(XisfCodec codec, const std::uint8_t* in, std::size_t inBytes,
                                      const std::string& name) {
  auto fail = [&](const char* what) { throw EWriteError(Msg::PictureEncodeFailed, {name, "XISF", what}); };
  switch (codec) {
    case XisfCodec::None:
      return {in, in + inBytes};
    case XisfCodec::Zlib:
      return deflateAll(in, inBytes, name);
    case XisfCodec::Lz4:
    case XisfCodec::Lz4hc: {
      // LZ4_compressBound gives 0 for an input beyond LZ4's limit. Otherwise the bound is enough
      // for the worst case, so the calls below do not fail for lack of room.
      const int bound = LZ4_compressBound(static_cast<int>(inBytes));
      if (bound <= 0) fail("LZ4: a sub-block too large");
      std::vector<std::uint8_t> out(static_cast<std::size_t>(bound));
      const auto* src = reinterpret_cast<const char*>(in);
      auto* dst = reinterpret_cast<char*>(out.data());
      const int n = codec == XisfCodec::Lz4
                        ? LZ4_compress_default(src, dst, static_cast<int>(inBytes), bound)
                        : LZ4_compress_HC(src, dst, static_cast<int>(inBytes), bound, LZ4HC_CLEVEL_DEFAULT);
      if (n <= 0 && inBytes > 0) fail("LZ4");
      out.resize(static_cast<std::size_t>(std::max(n, 0)));
      return out;
    }
    case XisfCodec::Zstd: {
      // With a buffer of the bound's size one ZSTD_compress2 call takes the whole input and ends
      // the frame, so no streaming loop is needed.
      std::vector<std::uint8_t> out(ZSTD_compressBound(inBytes));
      std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> z(ZSTD_createCCtx(), ZSTD_freeCCtx);
      if (!z) throw EOutOfMemory(Msg::OutOfMemory);
      ZSTD_CCtx_setParameter(z.get(), ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);
      // Zstandard's own workers make the same single frame a few times
      // faster; a library built without them ignores the request.
      ZSTD_CCtx_setParameter(z.get(), ZSTD_c_nbWorkers, kZstdWorkers);
      const std::size_t n = ZSTD_compress2(z.get(), out.data(), out.size(), in, inBytes);
      if (ZSTD_isError(n)) fail("zstd");
      out.resize(n);
      return out;
    }
  }
  return {};
}

// Larger blocks are written as sub-blocks of this size, compressed on the
// workers: a 7000 x 5000 16-bit RGB block gives every core a few, and each
// is large enough that starting its own stream costs nothing measurable
// (and far within every codec's own limit; LZ4's is just under 2 GB).
constexpr std::size_t kSubblockBytes = std::size_t{8} << 20;

}  // namespace

// from_chars takes digits alone: no sign, space or "0x", and a number over 64 bits is an error.
// "12a" is refused because parsing stops before the end, yet `value` has then already become 12,
// so use it only when the result is true.
bool parseXisfNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

XisfCompression parseCompression(const std::string* compression, const std::string* subblocks,
                                 std::uint64_t storedBytes, const std::string& name) {
  XisfCompression c;
  // An absent attribute and an empty one are treated alike. The raw size is then the stored size,
  // so callers can compare rawBytes with the size they expect without asking about the codec.
  if (!compression || compression->empty()) {
    c.rawBytes = storedBytes;
    if (subblocks) damaged(name, "sub-blocks without compression");
    return c;
  }
  const std::vector<std::string_view> parts = split(*compression, ':');
  std::string_view codec = parts[0];
  // The size test leaves a bare "+sh" alone; it matches no codec below and is refused as
  // unsupported.
  if (codec.size() > 3 && codec.substr(codec.size() - 3) == "+sh") {
    c.shuffled = true;
    codec.remove_suffix(3);
  }
  // None doubles as "not found" in the search. It has no name in the table, so a file cannot
  // select it by writing one.
  c.codec = XisfCodec::None;
  for (const CodecName& known : kCodecs) {
    if (known.text == codec) c.codec = known.codec;
  }
  if (c.codec == XisfCodec::None) unsupported(name, "compression \"" + std::string(parts[0].substr(0, 40)) + "\"");
  std::uint64_t item = 1;
  // With "zlib+sh:600:2" there are three parts: rawBytes becomes 600 and item 2. "zlib:600:2" is
  // refused because an item size belongs to shuffling only, and "zlib+sh:600" because it lacks
  // one. Item sizes from 1 to 16 are taken.
  if (parts.size() != (c.shuffled ? 3u : 2u) || !parseXisfNumber(parts[1], c.rawBytes) ||
      (c.shuffled && (!parseXisfNumber(parts[2], item) || item == 0 || item > 16))) {
    damaged(name, "a compression attribute that is not codec:size[:item size]");
  }
  c.itemBytes = static_cast<std::size_t>(item);
  if (subblocks) {
    std::uint64_t storedSum = 0, rawSum = 0;
    // For example "100,400:80,200" gives the pairs (100, 400) and (80, 200), which suit a block of
    // 180 stored and 600 raw bytes. The pairs stay in file order, since offsets are later worked
    // out by adding them up.
    for (std::string_view piece : split(*subblocks, ':')) {
      const std::vector<std::string_view> sizes = split(piece, ',');
      std::uint64_t stored = 0, raw = 0;
      if (sizes.size() != 2 || !parseXisfNumber(sizes[0], stored) || !parseXisfNumber(sizes[1], raw)) {
        damaged(name, "a subblocks attribute that is not size,size:...");
      }
      // Each sum stays below the block's own bounds, so neither wraps.
      storedSum += stored;
      rawSum += raw;
      if (storedSum > storedBytes || rawSum > c.rawBytes) damaged(name, "sub-blocks larger than their block");
      c.subblocks.emplace_back(stored, raw);
    }
    if (storedSum != storedBytes || rawSum != c.rawBytes) damaged(name, "sub-blocks that do not make up their block");
  }
  return c;
}

// Writes the form that parseCompression reads, such as "lz4:600" or "zstd+sh:600:2". The codec
// must not be None, which would give ":600".
std::string compressionText(const XisfCompression& c) {
  std::string text(codecText(c.codec));
  if (c.shuffled) text.append("+sh");
  text.push_back(':');
  text.append(std::to_string(c.rawBytes));
  if (c.shuffled) {
    text.push_back(':');
    text.append(std::to_string(c.itemBytes));
  }
  return text;
}

// Empty when the block is one stream; the attribute should then be left off, as parseCompression
// refuses an empty one.
std::string subblocksText(const XisfCompression& c) {
  std::string text;
  for (const auto& [stored, raw] : c.subblocks) {
    if (!text.empty()) text += ':';
    text += std::to_string(stored) + "," + std::to_string(raw);
  }
  return text;
}

void decompressBlock(const XisfCompression& c, const std::uint8_t* stored, std::size_t storedBytes, std::uint8_t* out,
                     const std::string& name) {
  const auto rawBytes = static_cast<std::size_t>(c.rawBytes);
  std::vector<std::uint8_t> shuffled;
  std::uint8_t* target = out;
  // Shuffling items of one byte changes nothing, so the scratch buffer is made for larger items
  // only. Otherwise the streams decompress straight into `out`.
  if (c.shuffled && c.itemBytes > 1) {
    shuffled.resize(rawBytes);
    target = shuffled.data();
  }
  if (c.subblocks.empty()) {
    decompressOne(c.codec, stored, storedBytes, target, rawBytes, name);
  } else {
    // Sub-blocks are independent streams at known offsets (parseCompression
    // checked that they make up the block): each on a worker, and the first
    // damaged one in file order is the one reported.
    std::vector<std::pair<std::size_t, std::size_t>> offsets;
    offsets.reserve(c.subblocks.size());
    std::size_t in = 0, at = 0;
    for (const auto& [s, r] : c.subblocks) {
      // Each offset is the sum of the sizes before it: (100, 400) and (80, 200) start at (0, 0)
      // and (100, 400).
      offsets.emplace_back(in, at);
      in += static_cast<std::size_t>(s);
      at += static_cast<std::size_t>(r);
    }
    parallelFor(static_cast<std::int32_t>(offsets.size()), 0, [&](std::int32_t i, int) {
      const auto k = static_cast<std::size_t>(i);
      decompressOne(c.codec, stored + offsets[k].first, static_cast<std::size_t>(c.subblocks[k].first),
                    target + offsets[k].second, static_cast<std::size_t>(c.subblocks[k].second), name);
    });
  }
  // Has to wait for the last sub-block. The shuffle runs over the whole block, so the bytes of one
  // item can lie in different sub-blocks.
  if (target != out) unshuffleBytes(shuffled.data(), out, rawBytes, c.itemBytes);
}

std::vector<std::uint8_t> compressBlock(XisfCompression& c, const std::uint8_t* raw, std::size_t rawBytes,
                                        const std::string& name) {
  std::vector<std::uint8_t> shuffled;
  // Shuffled before the block is cut up, to match decompressBlock. From here `raw` points into
  // `shuffled`, which therefore has to live until the end of the function.
  if (c.shuffled && c.itemBytes > 1) {
    shuffled.resize(rawBytes);
    shuffleBytes(raw, shuffled.data(), rawBytes, c.itemBytes);
    raw = shuffled.data();
  }
  c.rawBytes = rawBytes;
  c.subblocks.clear();
  // A block of up to exactly 8 MiB stays one stream and leaves c.subblocks empty.
  if (rawBytes <= kSubblockBytes) return compressOne(c.codec, raw, rawBytes, name);
  // Rounded up: 210000000 bytes make 26 sub-blocks, 25 full ones and a last one of 284800 bytes.
  const std::size_t count = (rawBytes + kSubblockBytes - 1) / kSubblockBytes;
  std::vector<std::vector<std::uint8_t>> pieces(count);
  parallelFor(static_cast<std::int32_t>(count), 0, [&](std::int32_t i, int) {
    const std::size_t at = static_cast<std::size_t>(i) * kSubblockBytes;
    // Each worker writes to its own slot, so no lock is needed, and the pieces can finish in any
    // order because they are joined by index below.
    pieces[static_cast<std::size_t>(i)] = compressOne(c.codec, raw + at, std::min(kSubblockBytes, rawBytes - at), name);
  });
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (std::size_t i = 0; i < count; ++i) {
    out.insert(out.end(), pieces[i].begin(), pieces[i].end());
    c.subblocks.emplace_back(pieces[i].size(), std::min(kSubblockBytes, rawBytes - i * kSubblockBytes));
    pieces[i] = {};
  }
  return out;
}

namespace {

// Null means an unknown name. The comparison is exact, so "SHA-1" in capitals is not accepted.
const EVP_MD* digestOf(std::string_view algorithm) {
  if (algorithm == "sha-1" || algorithm == "sha1") return EVP_sha1();
  if (algorithm == "sha-256" || algorithm == "sha256") return EVP_sha256();
  if (algorithm == "sha-512" || algorithm == "sha512") return EVP_sha512();
  if (algorithm == "sha3-256" || algorithm == "sha-3-256") return EVP_sha3_256();
  if (algorithm == "sha3-512" || algorithm == "sha-3-512") return EVP_sha3_512();
  return nullptr;
}

}  // namespace

XisfChecksum parseChecksum(const std::string& attribute, const std::string& name) {
  const std::size_t colon = attribute.find(':');
  XisfChecksum c;
  if (colon == std::string::npos) damaged(name, "a checksum attribute that is not algorithm:digest");
  c.algorithm = attribute.substr(0, colon);
  c.digest = attribute.substr(colon + 1);
  // digestHex writes lower-case digits and the two are compared as text, so the digest is lowered
  // here. The algorithm keeps its spelling, which lets a writer put the same name back.
  std::transform(c.digest.begin(), c.digest.end(), c.digest.begin(),
                 [](char ch) { return ch >= 'A' && ch <= 'F' ? static_cast<char>(ch - 'A' + 'a') : ch; });
  // This check is what allows digestHex to use the result of digestOf without testing it for null.
  if (!digestOf(c.algorithm)) unsupported(name, "checksum \"" + c.algorithm.substr(0, 40) + "\"");
  return c;
}

std::string digestHex(std::string_view algorithm, const std::uint8_t* bytes, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes, size, digest, &length, digestOf(algorithm), nullptr)) throw EOutOfMemory(Msg::OutOfMemory);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa5 becomes "a5".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace destreak
