// The PNG reader's chunks beside the pixels: what it inflates and keeps is
// held to a budget in proportion to the picture (a file of compressed texts
// is refused before it takes gigabytes), ordinary texts still come back
// byte for byte, and a palette's transparency is kept with it.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/png_codec.h"
#include "platform/errors.h"

namespace destreak {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void appendChunk(Bytes& file, const char* type, const Bytes& data) {
  put32(file, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  put32(file, static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
}

// `count` copies of `byte` through zlib at level 9, a megabyte at a time:
// 60 MB of zeros come to about 60 KB.
Bytes deflatedRun(std::size_t count, std::uint8_t byte = 0) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::vector<Bytef> zeros(std::size_t{1} << 20, byte);
  Bytes out;
  std::vector<Bytef> buffer(1 << 16);
  for (std::size_t left = count;;) {
    const std::size_t n = std::min(left, zeros.size());
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      out.insert(out.end(), buffer.data(), z.next_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH && rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// An 8 x 8 grey picture of a faint sky with `chunks` placed before its rows.
Bytes greyPng(const std::vector<std::pair<const char*, Bytes>>& chunks) {
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, 8);
  put32(ihdr, 8);
  ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_GRAY, 0, 0, 0});
  appendChunk(file, "IHDR", ihdr);
  for (const auto& [type, data] : chunks) appendChunk(file, type, data);
  Bytes raw;
  for (int y = 0; y < 8; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < 8; ++x) raw.push_back(static_cast<std::uint8_t>(12 + ((x * 7 + y * 3) % 5)));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes idat(size);
  compress(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  idat.resize(size);
  appendChunk(file, "IDAT", idat);
  appendChunk(file, "IEND", {});
  return file;
}

// A compressed text chunk of the keyword "Comment" around `deflated`.
Bytes compressedText(bool international, const Bytes& deflated) {
  // The keyword and its NUL, then for iTXt: compressed, deflate, no
  // language, no translated keyword; for zTXt: deflate.
  const std::string head = international ? std::string("Comment\0\1\0\0\0", 12) : std::string("Comment\0\0", 9);
  Bytes data(head.begin(), head.end());
  data.insert(data.end(), deflated.begin(), deflated.end());
  return data;
}

// The chunk types of a PNG file in order, with the data of `wanted`.
std::vector<std::string> chunkTypes(const std::uint8_t* file, std::size_t size, const char* wanted = "", Bytes* data = nullptr) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::size_t length = (std::size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(file + at + 4), 4);
    if (data && types.back() == wanted) data->assign(file + at + 8, file + at + 8 + length);
    at += 12 + length;
  }
  return types;
}

std::string overBudget(const std::string& name = "bomb.png") {
  return "Cannot read " + name +
         ": PNG files with more text, colour profile and unknown chunk data than their picture's budget are not "
         "supported";
}

std::string readError(const std::function<void()>& read) {
  try {
    read();
  } catch (const Exception& e) {
    return e.message();
  }
  return "";
}

std::string readError(const Bytes& file) {
  return readError([&] { readPngBytes(file.data(), file.size(), "bomb.png"); });
}

TEST(PngChunks, CompressedTextBombsAreRefusedByTheBudget) {
  const Bytes sixtyMegabytes = deflatedRun(std::size_t{60} << 20);
  for (const bool international : {false, true}) {
    SCOPED_TRACE(international ? "iTXt" : "zTXt");
    const char* type = international ? "iTXt" : "zTXt";
    // Forty chunks, each within libpng's own cap of one chunk.
    const std::vector<std::pair<const char*, Bytes>> forty(40, {type, compressedText(international, sixtyMegabytes)});
    const Bytes bomb = greyPng(forty);
    EXPECT_EQ(readError(bomb), overBudget());
    // From a file, whole and streamed, as the command reads it.
    const std::string path = (std::filesystem::temp_directory_path() / ("bomb_" + std::to_string(::getpid()) + ".png")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
    EXPECT_EQ(readError([&] { readPngFile(path); }), overBudget(path));
    EXPECT_EQ(readError([&] { openPngRows(path); }), overBudget(path));
    std::filesystem::remove(path);
    // One such text alone is already past what an 8 x 8 picture may carry.
    EXPECT_EQ(readError(greyPng({{type, compressedText(international, sixtyMegabytes)}})), overBudget());
  }
}

TEST(PngChunks, TextsWithinTheBudgetAreKept) {
  // Eight texts of 1.5 MB each once inflated and 3 MB in a chunk libpng does
  // not know: what libpng allocates for them stays under the 32 MiB that
  // even a small picture may take.
  const Bytes deflated = deflatedRun(1'500'000, 'a');
  std::vector<std::pair<const char*, Bytes>> chunks(8, {"zTXt", compressedText(false, deflated)});
  chunks.push_back({"prVt", Bytes(3'000'000, 7)});
  const Bytes file = greyPng(chunks);
  const SamplePicture picture = readPngBytes(file.data(), file.size(), "texts.png");
  const ByteBuffer written = encodePng(picture, "out.png");
  const SamplePicture again = readPngBytes(written.data(), written.size(), "out.png");
  EXPECT_EQ(std::memcmp(again.storedRow(0, 0), picture.storedRow(0, 0), picture.dataBytes()), 0);
  const std::vector<std::string> types = chunkTypes(written.data(), written.size());
  EXPECT_EQ(std::count(types.begin(), types.end(), "zTXt"), 8);
  EXPECT_EQ(std::count(types.begin(), types.end(), "prVt"), 1);
  // Past it, the same chunks refused.
  chunks.push_back({"prVt", Bytes(12'000'000, 7)});
  EXPECT_EQ(readError(greyPng(chunks)), overBudget());
}

void appendBytes(png_structp png, png_bytep bytes, png_size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), bytes, bytes + count);
}

// An 8 x 8 palette picture as libpng writes it: four sky greys, the first
// two translucent through tRNS, with index 0 in the picture or not.
Bytes palettePng(bool transparentIndexUsed) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &file, appendBytes, nullptr);
  png_set_IHDR(png, info, 8, 8, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[4] = {{10, 10, 12}, {20, 20, 24}, {40, 40, 44}, {200, 200, 210}};
  png_byte alpha[2] = {0, 128};
  png_set_PLTE(png, info, colours, 4);
  png_set_tRNS(png, info, alpha, 2, nullptr);
  png_write_info(png, info);
  for (int y = 0; y < 8; ++y) {
    png_byte row[8];
    for (int x = 0; x < 8; ++x) row[x] = static_cast<png_byte>(x == 4 && y == 4 ? 3 : (x + y) % 3);
    if (!transparentIndexUsed) std::replace(row, row + 8, png_byte{0}, png_byte{2});
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

TEST(PngChunks, PaletteWithTransparencyComesBackWithItsTrns) {
  for (const bool used : {true, false}) {
    SCOPED_TRACE(used ? "transparent index in use" : "transparent index unused");
    const Bytes source = palettePng(used);
    const SamplePicture picture = readPngBytes(source.data(), source.size(), "palette.png");
    ASSERT_EQ(picture.shape().channels, 4);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(picture.storedRow(0, 0))[3], used ? 0 : 255);  // index 0 or 2
    const ByteBuffer written = encodePng(picture, "out.png");
    Bytes sourceTrns, writtenTrns;
    EXPECT_EQ(chunkTypes(written.data(), written.size(), "tRNS", &writtenTrns),
              chunkTypes(source.data(), source.size(), "tRNS", &sourceTrns));
    EXPECT_EQ(writtenTrns, sourceTrns);
    // The same indices, so the same bytes as libpng wrote them.
    EXPECT_TRUE(written.size() == source.size() && std::memcmp(written.data(), source.data(), source.size()) == 0);
  }
}

// oFFs, sCAL, pCAL and sPLT, as an astronomy tool writes them, come back
// byte for byte and before the rows, where the standard puts them.
TEST(PngChunks, OffsetScaleCalibrationAndSuggestedPalettesAreKept) {
  auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  const std::vector<std::pair<const char*, Bytes>> chunks = {
      {"oFFs", {0xFF, 0xFF, 0xFF, 0xF4, 0, 0, 1, 0x59, 1}},  // (-12, 345) micrometres
      {"sCAL", bytes(std::string_view("\x01" "1.5e-3\0" "2.5e-3", 14))},
      {"pCAL", bytes(std::string_view("Sky level\0\0\0\0\0\0\0\xFF\xFF\0\2" "ADU\0" "0\0" "1.5", 29))},
      {"sPLT", bytes(std::string_view("stars\0\x08\x0A\x14\x1E\xFF\0\x05\xC8\x64\x32\x80\0\x09", 19))},
  };
  const Bytes source = greyPng(chunks);
  const SamplePicture picture = readPngBytes(source.data(), source.size(), "astro.png");
  const ByteBuffer written = encodePng(picture, "out.png");
  const std::vector<std::string> types = chunkTypes(written.data(), written.size());
  const auto idat = std::find(types.begin(), types.end(), "IDAT");
  for (const auto& [type, data] : chunks) {
    SCOPED_TRACE(type);
    Bytes got;
    chunkTypes(written.data(), written.size(), type, &got);
    EXPECT_EQ(got, data);
    EXPECT_LT(std::find(types.begin(), types.end(), type), idat);
  }
}

}  // namespace
}  // namespace destreak
