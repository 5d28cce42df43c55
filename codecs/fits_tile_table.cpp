/*
 * Converts between a picture in memory and the rows and heap of a tile-compressed FITS binary
 * table. ownTileTable turns the header's cards into a TileTable or declines; decodeTiles then
 * checks that table against the picture and has the workers read each row's descriptor and pass
 * the heap bytes to decodeTile. encodeTileHdu goes the other way: it codes and reads back the
 * tiles on the workers, lays out rows, heap and padding, and writes the header last, as that
 * carries their sizes and sums. boxOf and eachRun give both directions the same mapping from tile
 * to picture samples.
 */
#include "codecs/fits_tile_table.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "codecs/byte_shuffle.h"
#include "codecs/byte_swap.h"
#include "codecs/fits_checksum.h"
#include "codecs/fits_rice.h"
#include "codecs/hcompress_stream.h"
#include "platform/worker_pool.h"

namespace destreak {
namespace {

std::string keywordOf(const std::string& card) {
  std::string k = card.substr(0, std::min<std::size_t>(8, card.size()));
  // For a blank keyword find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
  // is erased and the keyword is empty.
  k.erase(k.find_last_not_of(' ') + 1);
  return k;
}

// The value text of a card: after "= ", a quoted string with its quotes
// or a number, without spaces or comment.
std::string valueOf(const std::string& card) {
  // A card without "=" in column 9, such as HISTORY or END, has no value and gives an empty
  // string.
  if (card.size() < 10 || card[8] != '=') return {};
  std::size_t at = card.find_first_not_of(' ', 9);
  if (at == std::string::npos) return {};
  if (card[at] == '\'') {
    std::size_t end = at + 1;
    for (; end < card.size(); ++end) {
      if (card[end] == '\'') {
        // Two quotes in a row stand for one quote inside the string, so the scan steps over both:
        // 'A''B' is one value and does not end after the A.
        if (end + 1 < card.size() && card[end + 1] == '\'') {
          ++end;
        } else {
          break;
        }
      }
    }
    return card.substr(at, end + 1 - at);
  }
  // A number ends at the first space or at the slash of its comment, whichever comes first.
  const std::size_t end = card.find_first_of(" /", at);
  return card.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A string value without its quotes and trailing spaces.
std::string textOf(const std::string& value) {
  // Numbers and other unquoted values pass through unchanged. 'RICE_1  ' gives RICE_1; a doubled
  // quote inside the text stays doubled.
  if (value.size() < 2 || value.front() != '\'') return value;
  std::string t = value.substr(1, value.size() - 2);
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

bool wholeNumber(const std::string& value, std::size_t& out) {
  // Only plain digits pass, so signs, fractions and exponents are refused. The limit of 15 digits
  // keeps stoull from throwing on a number past 64 bits.
  if (value.empty() || value.size() > 15 || value.find_first_not_of("0123456789") != std::string::npos) return false;
  out = static_cast<std::size_t>(std::stoull(value));
  return true;
}

// BITPIX is negative for floats, its size still the bits of a sample: -32 gives 4 bytes, 16 gives
// 2.
std::size_t bytesOf(int bitpix) { return static_cast<std::size_t>(bitpix < 0 ? -bitpix : bitpix) / 8; }

// Where tile `t` lies: its first pixel and its extent along each axis;
// tiles run along the first axis first, the last along each axis stops at
// the picture's edge.
struct TileBox {
  // Axes the picture does not have keep start 0 and extent 1, so that pixels() and eachRun's loops
  // work unchanged for one, two or three axes.
  long from[3] = {0, 0, 0}, size[3] = {1, 1, 1};
  std::size_t pixels() const {
    return static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]) * static_cast<std::size_t>(size[2]);
  }
};

// Takes the tile number apart like a number with a different base per axis. With a 100 x 50
// picture in 30 x 20 tiles there are 4 tiles across, so tile 7 is column 3 and row 1: it starts at
// (90, 20) and is 10 x 20 pixels, its width cut at the edge. `tilePx` needs a positive entry for
// every axis in `naxes`.
TileBox boxOf(std::size_t t, const std::vector<long>& naxes, const std::vector<long>& tilePx) {
  TileBox box;
  for (std::size_t i = 0; i < naxes.size() && i < 3; ++i) {
    const auto across = static_cast<std::size_t>((naxes[i] + tilePx[i] - 1) / tilePx[i]);
    const std::size_t at = t % across;
    t /= across;
    box.from[i] = static_cast<long>(at) * tilePx[i];
    box.size[i] = std::min(tilePx[i], naxes[i] - box.from[i]);
  }
  return box;
}

std::size_t tileCount(const std::vector<long>& naxes, const std::vector<long>& tilePx) {
  std::size_t n = 1;
  // The division rounds up so that a partial tile at the edge counts: 100 pixels in tiles of 30
  // make 4.
  for (std::size_t i = 0; i < naxes.size(); ++i) n *= static_cast<std::size_t>((naxes[i] + tilePx[i] - 1) / tilePx[i]);
  return n;
}

// Calls run(offset, count) for each row segment of the tile, the offset in
// samples into the picture, in the tile's own order.
template <class Run>
void eachRun(const TileBox& box, const std::vector<long>& naxes, const Run& run) {
  // Rows of the tile lie a whole picture row apart. For a box at (90, 20) of 10 pixels' width in a
  // picture 100 wide, the first run is (2090, 10) and the next (2190, 10).
  const auto w = static_cast<std::size_t>(naxes[0]);
  const auto h = naxes.size() > 1 ? static_cast<std::size_t>(naxes[1]) : 1;
  for (long z = 0; z < box.size[2]; ++z) {
    for (long y = 0; y < box.size[1]; ++y) {
      const std::size_t row = static_cast<std::size_t>(box.from[2] + z) * h + static_cast<std::size_t>(box.from[1] + y);
      run(row * w + static_cast<std::size_t>(box.from[0]), static_cast<std::size_t>(box.size[0]));
    }
  }
}

std::uint64_t bigEndian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Fills from the last byte back, taking the low byte each time; bigEndian reads the same layout.
void putBigEndian(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Inflates a gzip or zlib stream to exactly `size` bytes.
bool inflateExactly(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t size) {
  z_stream z{};
  // Adding 32 to the window bits has zlib tell gzip from zlib by the stream's own header.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
  std::uint8_t spare = 0;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  // Input and output are both complete in memory, so one call with Z_FINISH is enough for a sound
  // stream, with no loop to refill buffers.
  int rc = inflate(&z, Z_FINISH);
  // A stream longer than the tile would go on: it must end here.
  if (rc == Z_BUF_ERROR && z.avail_out == 0) {
    z.next_out = &spare;
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
    rc = rc == Z_STREAM_END && z.avail_out == 1 ? Z_STREAM_END : Z_DATA_ERROR;
  }
  const bool whole = rc == Z_STREAM_END && z.avail_out == 0 && z.total_out == size;
  inflateEnd(&z);
  return whole;
}

void deflateTile(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) {
  z_stream z{};
  // A gzip stream, as the convention's GZIP_1 names it; level 1, fast.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  // deflateBound is the most one deflate call can produce for this size, so the single Z_FINISH
  // below has room to end the stream; the vector is cut to the bytes made afterwards.
  out.resize(deflateBound(&z, static_cast<uLong>(size)) + 32);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::bad_alloc();
}

// A tile's samples as whole numbers, through the tile's runs of `picture`,
// and back: 8-bit samples are unsigned, wider ones signed where the coder
// codes signed values (HCOMPRESS) and as bit patterns where not (Rice).
template <class Value>
std::vector<Value> tileValues(const TileBox& box, const std::vector<long>& naxes, std::size_t width,
                              const std::byte* picture, std::size_t firstSample, bool signedSamples) {
  std::vector<Value> values(box.pixels());
  std::size_t at = 0;
  // The second argument serves only to pick the sample's type. memcpy reads it because nothing
  // here guarantees that the picture's bytes are aligned for that type.
  auto read = [](const std::byte* in, auto sample) {
    std::memcpy(&sample, in, sizeof sample);
    return static_cast<Value>(sample);
  };
  eachRun(box, naxes, [&](std::size_t offsetPx, std::size_t n) {
    // `picture` may hold only part of the image, beginning at `firstSample`. The tile must not
    // start before that sample: the subtraction is unsigned and would wrap.
    const std::byte* in = picture + (offsetPx - firstSample) * width;
    for (std::size_t i = 0; i < n; ++i, ++at) {
      const std::byte* sample = in + width * i;
      // The choice of type decides how the sample widens: the 16-bit pattern 0xFFFF becomes -1
      // when signed and 65535 when not. Each branch casts to Value, which gives them one common
      // type.
      values[at] = width == 1   ? read(sample, std::uint8_t{})
                   : width == 2 ? (signedSamples ? read(sample, std::int16_t{}) : read(sample, std::uint16_t{}))
                   : width == 4 ? (signedSamples ? read(sample, std::int32_t{}) : read(sample, std::uint32_t{}))
                                : read(sample, std::int64_t{});
    }
  });
  return values;
}

// The inverse of tileValues. It needs no signed flag, since narrowing keeps the low bits either
// way: -1 and 65535 both store 0xFFFF in two bytes.
template <class Value>
void putTileValues(const TileBox& box, const std::vector<long>& naxes, std::size_t width,
                   const std::vector<Value>& values, std::byte* picture, std::size_t firstSample) {
  std::size_t at = 0;
  auto write = [](std::byte* out, auto sample) { std::memcpy(out, &sample, sizeof sample); };
  eachRun(box, naxes, [&](std::size_t offsetPx, std::size_t n) {
    std::byte* out = picture + (offsetPx - firstSample) * width;
    for (std::size_t i = 0; i < n; ++i, ++at) {
      const Value v = values[at];
      std::byte* sample = out + width * i;
      if (width == 1) {
        write(sample, static_cast<std::uint8_t>(v));
      } else if (width == 2) {
        write(sample, static_cast<std::uint16_t>(v));
      } else if (width == 4) {
        write(sample, static_cast<std::uint32_t>(v));
      } else {
        write(sample, static_cast<std::int64_t>(v));
      }
    }
  });
}

// Whether the header's HCOMPRESS SCALE (a ZNAMEn = 'SCALE' and its ZVALn)
// is 0 or absent: the lossless form this program writes back, so that the
// cards kept from the source still describe the result.
bool losslessScale(const std::vector<std::string>& cards) {
  // Two passes, because the ZVALn card may stand before its ZNAMEn. A name card ZNAME1 that says
  // SCALE makes ZVAL1 the card to look for.
  std::string valueKey;
  for (const std::string& card : cards) {
    const std::string k = keywordOf(card);
    if (k.rfind("ZNAME", 0) == 0 && textOf(valueOf(card)) == "SCALE") valueKey = "ZVAL" + k.substr(5);
  }
  if (valueKey.empty()) return true;
  for (const std::string& card : cards) {
    if (keywordOf(card) != valueKey) continue;
    const std::string v = valueOf(card);
    char* end = nullptr;
    const double scale = std::strtod(v.c_str(), &end);
    // The whole text must parse as a number: 0 and 0.0 count as lossless, while 1.5, an empty
    // value or trailing characters do not.
    return !v.empty() && end == v.c_str() + v.size() && scale == 0;
  }
  // SCALE is named but has no value card, so nothing shows that the tiles are lossless.
  return false;
}

}  // namespace

std::optional<TileTable> ownTileTable(const std::vector<std::string>& cards, const FitsTiles& tiles, int bitpix) {
  const bool rice = tiles.algorithm == RICE_1;
  const bool gzip = tiles.algorithm == GZIP_1 || tiles.algorithm == GZIP_2;
  // HCOMPRESS tiles are planes of integers, kept lossless.
  const bool hcompress = tiles.algorithm == HCOMPRESS_1 && bitpix > 0 && bitpix <= 32 && tiles.tilePx.size() >= 2 &&
                         (tiles.tilePx.size() < 3 || tiles.tilePx[2] == 1) && losslessScale(cards);
  // Rice needs BYTEPIX equal to the picture's sample size, as the decoded values go straight into
  // samples of that size. Floats therefore get through only with the GZIP forms.
  if (!(rice && bitpix > 0 && static_cast<std::size_t>(tiles.riceBytes) == bytesOf(bitpix)) && !gzip && !hcompress) {
    return std::nullopt;
  }
  // TileBox has three axes, so pictures with more go to the other path.
  if (tiles.tilePx.empty() || tiles.tilePx.size() > 3) return std::nullopt;
  TileTable t;
  std::size_t fields = 0, heapAt = 0;
  bool heapGiven = false;
  std::string type, form;
  for (const std::string& card : cards) {
    const std::string k = keywordOf(card), v = valueOf(card);
    // A count that is not a plain number declines the table. A missing NAXIS1 leaves the row
    // length at 0, which the row size check below refuses.
    if (k == "NAXIS1" && !wholeNumber(v, t.rowBytes)) return std::nullopt;
    if (k == "NAXIS2" && !wholeNumber(v, t.rows)) return std::nullopt;
    if (k == "PCOUNT" && !wholeNumber(v, t.heapBytes)) return std::nullopt;
    if (k == "TFIELDS" && !wholeNumber(v, fields)) return std::nullopt;
    if (k == "THEAP") {
      if (!wholeNumber(v, heapAt)) return std::nullopt;
      heapGiven = true;
    }
    if (k == "TTYPE1") type = textOf(v);
    if (k == "TFORM1") form = textOf(v);
    // Null values and quantisation have their own columns or keywords,
    // which the CFITSIO path knows.
    if (k == "ZBLANK" || k == "ZSCALE" || k == "ZZERO" || k == "ZMASKCMP") return std::nullopt;
    if (k == "ZQUANTIZ" && textOf(v) != "NONE") return std::nullopt;
  }
  // With a single column the descriptor is the whole row, which is why tileDescriptor can read it
  // from the row's first byte.
  if (fields != 1 || type != "COMPRESSED_DATA") return std::nullopt;
  // 1PB or 1QB, with or without the longest tile's length.
  if (form.size() < 3 || form[0] != '1' || (form[1] != 'P' && form[1] != 'Q') || form[2] != 'B') return std::nullopt;
  // Accepts 1PB and 1PB(1234) alike. The number in the brackets is not read, since the real
  // lengths come from the descriptors.
  if (form.size() > 3 && (form[3] != '(' || form.back() != ')')) return std::nullopt;
  t.wide = form[1] == 'Q';
  // A descriptor is a length and an offset, of 4 bytes each for P and 8 each for Q, so a row must
  // be exactly 8 or 16 bytes.
  if (t.rowBytes != (t.wide ? 16u : 8u)) return std::nullopt;
  // Decoding and encoding both put the heap directly after the rows, so a table with a gap between
  // them is declined.
  if (heapGiven && heapAt != t.rowBytes * t.rows) return std::nullopt;
  return t;
}

// Each algorithm ends in the same place, the tile's own runs of `picture`. Tiles share no samples,
// so different ones can be decoded into one picture at the same time.
const char* decodeTile(const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix, std::size_t t,
                       const std::uint8_t* bytes, std::size_t length, std::byte* picture, std::size_t firstSample) {
  const std::size_t width = bytesOf(bitpix);
  const TileBox box = boxOf(t, naxes, tiles.tilePx);
  const std::size_t pixels = box.pixels();
  if (tiles.algorithm == HCOMPRESS_1) {
    std::vector<std::int64_t> values;
    if (const char* problem = hcompressDecodeTile(bytes, length, pixels, bitpix, tiles.hcompressSmooth, values)) {
      return problem;
    }
    // The HCOMPRESS and Rice decoders give numbers, which are stored in memory order as they are;
    // only the GZIP forms below carry the file's byte order.
    putTileValues(box, naxes, width, values, picture, firstSample);
    return nullptr;
  }
  if (tiles.algorithm == RICE_1) {
    std::vector<std::uint32_t> values(pixels);
    if (!riceDecode(bytes, length, pixels, tiles.riceBlockPx, tiles.riceBytes, values.data())) {
      return "a Rice tile that runs past its bytes";
    }
    putTileValues(box, naxes, width, values, picture, firstSample);
    return nullptr;
  }
  std::vector<std::uint8_t> stored(pixels * width), plain;
  if (!inflateExactly(bytes, length, stored.data(), stored.size())) return "a tile that does not inflate to its size";
  // For one-byte samples the shuffled and plain orders are the same, so the step is skipped.
  if (tiles.algorithm == GZIP_2 && width > 1) {
    plain.resize(stored.size());
    unshuffleBytes(stored.data(), plain.data(), stored.size(), width);  // GZIP_2: bytes by significance
    stored.swap(plain);
  }
  std::size_t at = 0;
  eachRun(box, naxes, [&](std::size_t offsetPx, std::size_t n) {
    // `stored` holds the tile's rows packed one after another, in file byte order, so `at` moves
    // on by each run while the picture side jumps from row to row.
    copySwapped(reinterpret_cast<const std::byte*>(stored.data() + at), picture + (offsetPx - firstSample) * width,
                n * width, width);
    at += n * width;
  });
  return nullptr;
}

// `t` must be below the table's row count and `rows` must hold all rows, as neither is checked
// here. `length` and `offset` are set even when the result is false.
bool tileDescriptor(const TileTable& table, const std::uint8_t* rows, std::size_t t, std::uint64_t& length,
                    std::uint64_t& offset) {
  const std::uint8_t* row = rows + t * table.rowBytes;
  const int half = table.wide ? 8 : 4;
  length = bigEndian(row, half);
  offset = bigEndian(row + half, half);
  // Testing the length first keeps the subtraction from wrapping, and subtracting avoids an
  // overflow in offset + length. In a heap of 100 bytes a tile of 40 may start at 60 at the
  // latest.
  return length != 0 && length <= table.heapBytes && offset <= table.heapBytes - length;
}

const char* tableProblem(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes) {
  // This has to come first: tileCount reads one tile size for each axis of the picture.
  if (tiles.tilePx.size() != naxes.size()) return "the tiles do not match the picture's axes";
  if (tileCount(naxes, tiles.tilePx) != table.rows) return "the table's rows are not its tiles";
  return nullptr;
}

const char* decodeTiles(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix,
                        const std::uint8_t* data, std::size_t dataBytes, std::byte* picture) {
  if (const char* problem = tableProblem(table, tiles, naxes)) return problem;
  const std::size_t count = table.rows;
  const std::size_t heapAt = table.rowBytes * table.rows;
  // Once the heap is known to lie within `data`, tileDescriptor's check against heapBytes is
  // enough to keep each tile inside it.
  if (heapAt > dataBytes || table.heapBytes > dataBytes - heapAt) return "a tile past the end of its data";
  // One slot per tile lets the workers report without a lock, and makes the message the one of the
  // lowest failing tile, whichever worker ends first. The other tiles are still decoded, so after
  // a failure the picture may be partly filled.
  std::vector<const char*> problems(count, nullptr);
  parallelFor(static_cast<std::int32_t>(count), 0, [&](std::int32_t item, int) {
    const auto t = static_cast<std::size_t>(item);
    std::uint64_t length = 0, offset = 0;
    if (!tileDescriptor(table, data, t, length, offset)) {
      problems[t] = "a tile past the end of its data";
      return;
    }
    problems[t] = decodeTile(tiles, naxes, bitpix, t, data + heapAt + offset, static_cast<std::size_t>(length), picture, 0);
  });
  for (const char* p : problems) {
    if (p) return p;
  }
  return nullptr;
}

namespace {

// A card of `keyword` with `value` (a number right-justified in the fixed
// format's 20 columns, a quoted string left-justified) and `comment`.
std::string cardOf(const std::string& keyword, const std::string& value, const std::string& comment) {
  std::string card = keyword;
  card.resize(8, ' ');
  card += "= ";
  std::string v = value;
  // `value` must not be empty, because front() is read. The number 1234 gets 16 spaces before it
  // and ends in column 30; a value of 20 characters or more is used as it is.
  if (v.size() < 20) v = v.front() == '\'' ? v + std::string(20 - v.size(), ' ') : std::string(20 - v.size(), ' ') + v;
  card += v;
  if (!comment.empty()) card.append(" / ").append(comment);
  // Pads a short card and cuts a long one, so a comment that does not fit loses its end.
  card.resize(80, ' ');
  return card;
}

// The card with its value replaced, its comment kept.
std::string withValue(const std::string& card, const std::string& value) {
  // The search for the slash starts after the old value, so that a slash inside a quoted string is
  // not taken for the start of the comment.
  const std::size_t slash = card.find('/', card.find(valueOf(card), 9) + valueOf(card).size());
  std::string comment = slash == std::string::npos ? std::string() : card.substr(slash + 1);
  comment.erase(0, comment.find_first_not_of(' '));
  comment.erase(comment.find_last_not_of(' ') + 1);
  return cardOf(keywordOf(card), value, comment);
}

// A string value: the text between quotes.
std::string quoted(const std::string& text) {
  // The text goes in as it is: a quote inside it would not be doubled.
  std::string q(1, '\'');
  q.append(text).push_back('\'');
  return q;
}

std::string now() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's struct rather than a shared static one, so concurrent calls do not
  // disturb each other. The text is UTC, 19 characters long.
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return text;
}

// Sets DATASUM (or `prefix` + DATASUM) to `dataSum` and CHECKSUM to the
// value that makes `header` + data sum to -0; `header` is the bytes the
// cards make, found by keyword.
void setSums(std::vector<std::string>& cards, const std::string& checksumKey, const std::string& datasumKey,
             std::uint32_t dataSum, const std::function<std::string(const std::vector<std::string>&)>& header) {
  const std::string when = now();
  auto find = [&](const std::string& key) {
    return std::find_if(cards.begin(), cards.end(), [&](const std::string& c) { return keywordOf(c) == key; });
  };
  const auto datasum = find(datasumKey);
  // DATASUM is replaced before CHECKSUM is worked out, because the header that CHECKSUM covers
  // includes this card.
  if (datasum != cards.end()) *datasum = cardOf(datasumKey, quoted(std::to_string(dataSum)), std::string("data unit checksum updated ").append(when));
  const auto checksum = find(checksumKey);
  // Cards are only overwritten, none added, so the header keeps the length that tileHeaderBytes
  // computed from the source's cards.
  if (checksum == cards.end()) return;
  // The same comment, with the same time, goes on the zero-filled card and the final one. The two
  // headers may differ only in the sixteen characters of the value, or the sum taken from the
  // first would not hold for the second.
  const std::string comment = std::string("HDU checksum updated ").append(when);
  *checksum = cardOf(checksumKey, quoted("0000000000000000"), comment);
  const std::string bytes = header(cards);
  const std::uint32_t sum = addFitsSums(fitsSum(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), dataSum);
  *checksum = cardOf(checksumKey, quoted(fitsChecksumText(sum)), comment);
}

}  // namespace

bool encodeTile(const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix, std::size_t t,
                const std::byte* picture, std::size_t firstSample, std::vector<std::uint8_t>& out) {
  const std::size_t width = bytesOf(bitpix);
  const TileBox box = boxOf(t, naxes, tiles.tilePx);
  const std::size_t pixels = box.pixels();
  if (tiles.algorithm == HCOMPRESS_1) {
    const std::vector<std::int64_t> values = tileValues<std::int64_t>(box, naxes, width, picture, firstSample, true);
    const auto rowPx = static_cast<std::size_t>(box.size[0]);
    std::vector<std::int64_t> back;
    // The steps run in order and stop at the first failure. Decoding uses the header's SMOOTH
    // setting, so the comparison is with what a reader of this header would get.
    return hcompressEncodeTile(values, rowPx, pixels / rowPx, bitpix, out) &&
           hcompressDecodeTile(out.data(), out.size(), pixels, bitpix, tiles.hcompressSmooth, back) == nullptr &&
           back == values;
  }
  if (tiles.algorithm == RICE_1) {
    // Rice works on bit patterns, so samples are taken unsigned, the form riceDecode returns them
    // in for the comparison.
    const std::vector<std::uint32_t> values = tileValues<std::uint32_t>(box, naxes, width, picture, firstSample, false);
    riceEncode(values.data(), pixels, tiles.riceBlockPx, tiles.riceBytes, out);
    std::vector<std::uint32_t> back(pixels);
    return riceDecode(out.data(), out.size(), pixels, tiles.riceBlockPx, tiles.riceBytes, back.data()) && back == values;
  }
  std::vector<std::uint8_t> stored(pixels * width), shuffled;
  std::size_t at = 0;
  // Packs the tile's rows together in file byte order before the shuffle, the reverse of the steps
  // in decodeTile.
  eachRun(box, naxes, [&](std::size_t offsetPx, std::size_t n) {
    copySwapped(picture + (offsetPx - firstSample) * width, reinterpret_cast<std::byte*>(stored.data() + at), n * width,
                width);
    at += n * width;
  });
  if (tiles.algorithm == GZIP_2 && width > 1) {
    shuffled.resize(stored.size());
    shuffleBytes(stored.data(), shuffled.data(), stored.size(), width);
    stored.swap(shuffled);
  }
  deflateTile(stored.data(), stored.size(), out);
  std::vector<std::uint8_t> back(stored.size());
  return inflateExactly(out.data(), out.size(), back.data(), back.size()) && back == stored;
}

std::size_t tileHeaderBytes(const std::vector<std::string>& cards, const std::string& history) {
  // A HISTORY card has 72 columns for text after its eight-column keyword, so 100 characters take
  // two cards and an empty history none.
  const std::size_t historyCards = (history.size() + 71) / 72;
  // One more card for END, then up to whole records of 2880 bytes, 36 cards each. 34 cards and 100
  // characters of history make 37 cards, 2960 bytes, and so a header of 5760.
  return ((cards.size() + historyCards + 1) * 80 + 2879) / 2880 * 2880;
}

std::string tileHeader(const TileTable& table, const std::vector<std::string>& cards, std::size_t heapBytes,
                       std::size_t longest, std::uint32_t dataSum, std::uint32_t plainDataSum,
                       const std::string& history, const std::vector<std::string>& plainCards,
                       const HeaderBytes& headerBytes) {
  // The table's own sums go last, after the history, where CFITSIO puts them.
  std::vector<std::string> head, sums;
  for (const std::string& card : cards) {
    const std::string k = keywordOf(card);
    if (k == "CHECKSUM" || k == "DATASUM") {
      sums.push_back(card);
    } else if (k == "PCOUNT") {
      // The sizes are replaced in place, so the source's order and the cards' comments stay.
      head.push_back(withValue(card, std::to_string(heapBytes)));
    } else if (k == "TFORM1") {
      head.push_back(withValue(card, quoted(std::string(table.wide ? "1QB(" : "1PB(").append(std::to_string(longest)).append(")"))));
    } else {
      head.push_back(card);
    }
  }
  // The plain picture's sums: ZDATASUM over its samples as stored, ZHECKSUM
  // over its header as this program writes it.
  std::vector<std::string> plain = plainCards;
  // The history is passed along here because it is part of the plain header; `plain` itself does
  // not contain it.
  setSums(plain, "CHECKSUM", "DATASUM", plainDataSum,
          [&](const std::vector<std::string>& c) { return headerBytes(c, history); });
  for (std::string& card : head) {
    const std::string k = keywordOf(card);
    for (const std::string& p : plain) {
      // ZHECKSUM and ZDATASUM: the plain keyword after a Z, its first letter
      // dropped where it has eight.
      if (k == "ZHECKSUM" && keywordOf(p) == "CHECKSUM") card = std::string("Z").append(p, 1, 7).append(p, 8);
      // DATASUM has seven letters, so the blank in its eighth column makes way for the Z. The card
      // stays 80 columns long and the value stays where it was.
      if (k == "ZDATASUM" && keywordOf(p) == "DATASUM") card = std::string("Z").append(p, 0, 7).append(p, 8);
    }
  }
  for (std::size_t i = 0; i < history.size(); i += 72) {
    std::string card("HISTORY ");
    card.append(history, i, 72).resize(80, ' ');
    head.push_back(card);
  }
  head.insert(head.end(), sums.begin(), sums.end());
  // The history's cards are already in `head`, so an empty history is passed; giving it again
  // would add them twice.
  const auto headerOf = [&](const std::vector<std::string>& c) { return headerBytes(c, {}); };
  // Runs last because CHECKSUM covers the other cards, among them the sizes and the Z sums
  // replaced above.
  setSums(head, "CHECKSUM", "DATASUM", dataSum, headerOf);
  return headerOf(head);
}

bool encodeTileHdu(const TileTable& table, const FitsTiles& tiles, const std::vector<long>& naxes, int bitpix,
                   const std::byte* picture, const std::vector<std::string>& cards, const std::string& history,
                   const std::vector<std::string>& plainCards, const HeaderBytes& headerBytes, ByteBuffer& file,
                   std::size_t hduAt, std::size_t reserveAfter) {
  const std::size_t count = tileCount(naxes, tiles.tilePx);
  const std::size_t width = bytesOf(bitpix);
  std::vector<std::vector<std::uint8_t>> coded(count);
  // Each tile is decoded again as it is made: what would not read back the
  // same is never written.
  std::vector<char> wrong(count, 0);
  // Each worker writes only to its own tile's elements. `wrong` holds char because vector<bool>
  // packs several flags into one byte, which the workers would then share.
  parallelFor(static_cast<std::int32_t>(count), 0, [&](std::int32_t item, int) {
    const auto t = static_cast<std::size_t>(item);
    wrong[t] = !encodeTile(tiles, naxes, bitpix, t, picture, 0, coded[t]);
  });
  // Returns before the first write to `file`, which is how a failed tile leaves it untouched.
  if (std::any_of(wrong.begin(), wrong.end(), [](char w) { return w != 0; })) return false;

  // The header's length is known before its values: its cards are the
  // source's and the history's.
  const std::size_t headBytes = tileHeaderBytes(cards, history);
  // The rows (each tile's length and place in the heap), then the heap,
  // written in place after the header.
  const std::size_t heapAt = table.rowBytes * count;
  std::size_t heapBytes = 0, longest = 0;
  for (const auto& c : coded) heapBytes += c.size(), longest = std::max(longest, c.size());
  // Rows and heap together are filled up to whole records: 10 rows of 8 bytes and a heap of 3000
  // make 3080 bytes, which become 5760.
  const std::size_t dataBytes = (heapAt + heapBytes + 2879) / 2880 * 2880;
  file.reserve(hduAt + headBytes + dataBytes + reserveAfter);
  const std::size_t dataAt = hduAt + headBytes;
  // One buffer holds the rows and, behind them, the zeros that fill the last record: 80 + 2680
  // bytes in the same example.
  std::vector<std::uint8_t> rows(heapAt + (dataBytes - heapAt - heapBytes), 0);
  for (std::size_t t = 0, offset = 0; t < count; ++t) {
    // Offsets count from the start of the heap, and tiles lie in it in row order without gaps.
    putTileDescriptor(table, rows.data(), t, coded[t].size(), offset);
    file.writeAt(dataAt + heapAt + offset, coded[t].data(), coded[t].size());
    offset += coded[t].size();
    // Frees the tile's memory as soon as it is copied, so the coded picture is not held twice for
    // long.
    coded[t] = {};
  }
  file.writeAt(dataAt, rows.data(), heapAt);
  file.writeAt(dataAt + heapAt + heapBytes, rows.data() + heapAt, rows.size() - heapAt);  // zeros to a record
  // Taken over the finished data unit, rows, heap and padding, and so only after all three are
  // written.
  const std::uint32_t dataSum = fitsSum(file.data() + dataAt, dataBytes);
  std::size_t pixels = 1;
  for (long n : naxes) pixels *= static_cast<std::size_t>(n);
  const std::uint32_t plainSum = fitsSampleSum(picture, pixels * width, width);
  const std::string bytes = tileHeader(table, cards, heapBytes, longest, dataSum, plainSum, history, plainCards, headerBytes);
  // Fills the space left free before the data. It must come to exactly headBytes, the length the
  // data's position was computed from.
  file.writeAt(hduAt, bytes.data(), bytes.size());
  return true;
}

// Length first, then offset, the layout tileDescriptor reads back.
void putTileDescriptor(const TileTable& table, std::uint8_t* rows, std::size_t t, std::uint64_t length,
                       std::uint64_t offset) {
  const int half = table.wide ? 8 : 4;
  putBigEndian(rows + t * table.rowBytes, length, half);
  putBigEndian(rows + t * table.rowBytes + half, offset, half);
}

}  // namespace destreak
