// Our parallel IDAT stream against libpng's own: the same filtered rows
// (libpng's filter choice, row by row), one valid zlib stream however many
// pieces it was deflated in and however the rows arrived, and on camera
// fields (grey and colour) a file no larger than libpng's that libpng and
// OpenCV read back pixel for pixel.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "camera_field.h"
#include "codecs/png_codec.h"
#include "codecs/png_idat.h"

namespace destreak {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The IDAT data of a chunk stream (after the signature when there is one),
// every chunk's CRC checked.
Bytes idatData(const Bytes& chunks, std::size_t from = 0) {
  Bytes data;
  for (std::size_t at = from; at + 12 <= chunks.size();) {
    const std::uint32_t n = get32(&chunks[at]);
    EXPECT_LE(at + 12 + n, chunks.size());
    if (at + 12 + n > chunks.size()) break;
    EXPECT_EQ(get32(&chunks[at + 8 + n]), crc32(0, &chunks[at + 4], n + 4)) << "chunk at " << at;
    if (std::memcmp(&chunks[at + 4], "IDAT", 4) == 0) data.insert(data.end(), &chunks[at + 8], &chunks[at + 8 + n]);
    at += 12 + n;
  }
  return data;
}

// The chunks after the last IDAT, whole.
Bytes chunksAfterIdat(const std::uint8_t* file, std::size_t size) {
  std::size_t afterIdat = 0;
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::uint32_t n = get32(file + at);
    at += 12 + n;
    if (std::memcmp(file + at - 8 - n, "IDAT", 4) == 0) afterIdat = at;
  }
  return Bytes(file + afterIdat, file + size);
}
Bytes chunksAfterIdat(const Bytes& file) { return chunksAfterIdat(file.data(), file.size()); }
Bytes chunksAfterIdat(const ByteBuffer& file) { return chunksAfterIdat(file.data(), file.size()); }

// A whole zlib stream inflated; empty when it is damaged or its Adler-32 is
// wrong.
Bytes inflated(const Bytes& stream, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return {};
  out.resize(size);
  return out;
}

void appendBytes(png_structp png, png_bytep bytes, png_size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), bytes, bytes + count);
}

struct Form {
  const char* name;
  int colorType, bitDepth, channels;
};

const Form kForms[] = {{"grey8", PNG_COLOR_TYPE_GRAY, 8, 1},      {"grey16", PNG_COLOR_TYPE_GRAY, 16, 1},
                       {"grey_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2}, {"rgb8", PNG_COLOR_TYPE_RGB, 8, 3},
                       {"rgb16", PNG_COLOR_TYPE_RGB, 16, 3},       {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
                       {"palette", PNG_COLOR_TYPE_PALETTE, 8, 1}};

// `rows` (16-bit samples little-endian, as our pictures hold them) as libpng
// writes them with its defaults: what the PNG writer gave before.
Bytes libpngFile(const Form& f, std::int32_t w, std::int32_t h, const Bytes& rows, const char* textAfter = nullptr) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &file, appendBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), f.bitDepth, f.colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> greys(256);
  for (int i = 0; i < 256; ++i) greys[static_cast<std::size_t>(i)] = {static_cast<png_byte>(i), static_cast<png_byte>(i), static_cast<png_byte>(i)};
  if (f.colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, greys.data(), 256);
  png_write_info(png, info);
  if (f.bitDepth == 16) png_set_swap(png);
  const std::size_t rowBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(f.channels * f.bitDepth / 8);
  for (std::int32_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rows[static_cast<std::size_t>(y) * rowBytes]));
  png_text text{};
  if (textAfter) {
    text.compression = PNG_TEXT_COMPRESSION_zTXt;
    text.key = const_cast<png_charp>("Comment");
    text.text = const_cast<png_charp>(textAfter);
    png_set_text(png, info, &text, 1);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// A faint sky with noise, a gradient and a few sharp bright spots, so that
// every filter wins somewhere; flat and alternating rows too.
Bytes skyRows(const Form& f, std::int32_t w, std::int32_t h, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, f.bitDepth == 16 ? 40 : 3);
  const std::size_t samples = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(f.channels);
  Bytes rows(samples * static_cast<std::size_t>(f.bitDepth / 8));
  const double full = f.bitDepth == 16 ? 65535 : 255;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::size_t px = i / static_cast<std::size_t>(f.channels);
    const double x = static_cast<double>(px % static_cast<std::size_t>(w)), y = static_cast<double>(px / static_cast<std::size_t>(w));
    double v = full * (0.05 + 0.0004 * x + 0.0002 * y) + noise(random);
    if (random() % 997 == 0) v = full * 0.9;
    if (static_cast<int>(y) % 13 == 5) v = full * 0.02;  // a flat row
    // Levels alternating by halves: Average beats Sub and None here, which
    // libpng must still leave out on a picture's only row.
    if (static_cast<int>(y) % 13 == 0) v = full * (static_cast<int>(x) % 2 ? 0.25 : 0.5);
    const auto level = static_cast<std::uint32_t>(std::clamp(v, 0.0, full));
    if (f.bitDepth == 16) {
      rows[2 * i] = static_cast<std::uint8_t>(level);
      rows[2 * i + 1] = static_cast<std::uint8_t>(level >> 8);
    } else {
      rows[i] = static_cast<std::uint8_t>(level);
    }
  }
  return rows;
}

TEST(PngIdat, FiltersAsLibpngAndInflatesAsOneStream) {
  struct Size {
    std::int32_t w, h;
  };
  // One row and one column leave filters out in libpng; the rest cut into
  // many small pieces, one of them at a row's middle.
  const Size kSizes[] = {{1, 1}, {97, 1}, {1, 83}, {61, 47}, {203, 150}};
  for (const Form& f : kForms) {
    for (const Size s : kSizes) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(s.w) + " x " + std::to_string(s.h));
      const Bytes rows = skyRows(f, s.w, s.h, static_cast<std::uint32_t>(s.w * 31 + s.h));
      const Bytes want = inflated(idatData(libpngFile(f, s.w, s.h, rows), 8), rows.size() + static_cast<std::size_t>(s.h));
      ASSERT_FALSE(want.empty());
      PngIdatForm form;
      form.widthPx = static_cast<std::size_t>(s.w);
      form.heightPx = s.h;
      form.pixelBytes = static_cast<std::size_t>(f.channels * f.bitDepth / 8);
      form.sixteenBit = f.bitDepth == 16;
      form.palette = f.colorType == PNG_COLOR_TYPE_PALETTE;
      form.pieceBytes = 1000;
      const std::size_t rowBytes = form.widthPx * form.pixelBytes;
      Bytes first;
      // The rows all at once, one by one and seven at a time: the same bytes.
      for (const std::int32_t band : {s.h, 1, 7}) {
        Bytes chunks;
        PngIdatWriter writer(form, [&](const std::uint8_t* b, std::size_t n) { chunks.insert(chunks.end(), b, b + n); });
        for (std::int32_t y = 0; y < s.h; y += band) {
          writer.write(std::min(band, s.h - y), &rows[static_cast<std::size_t>(y) * rowBytes], rowBytes);
        }
        writer.finish();
        const Bytes stream = idatData(chunks);
        EXPECT_TRUE(inflated(stream, want.size()) == want) << "bands of " << band << ": the filtered rows differ";
        if (first.empty()) first = chunks;
        EXPECT_TRUE(chunks == first) << "bands of " << band << ": the bytes depend on how the rows came";
      }
    }
  }
}

// What the encoder writes for a 16-bit camera field large enough for
// many pieces: libpng reads it back pixel for pixel, it is no larger than
// libpng's own file of the same rows, and OpenCV reads the same samples.
void cameraFieldComesBackWholeAndNoLarger(const Form& form) {
  stars::testing::CameraSetup setup;
  setup.widthPx = 1200;
  setup.heightPx = 900;
  setup.stars = 400;
  setup.trailPx = 9;
  setup.trailAngleDeg = 31;
  stars::testing::DeepRecording recording;
  recording.channels = form.channels;
  const stars::testing::DeepCameraField field = stars::testing::makeDeepCameraField(setup, recording);
  const Bytes rows = stars::testing::littleEndian16(field);
  const Bytes source = libpngFile(form, setup.widthPx, setup.heightPx, rows, "stacked from 40 frames, 120 s each");
  const SamplePicture picture = readPngBytes(source.data(), source.size(), "field.png", SIZE_MAX);
  const ByteBuffer written = encodePng(picture, "out.png");
  EXPECT_LE(written.size(), source.size());
  // The compressed text after the rows still after them, as libpng wrote it.
  EXPECT_TRUE(chunksAfterIdat(written) == chunksAfterIdat(source));
  const Bytes after = chunksAfterIdat(source);
  ASSERT_GT(after.size(), 8u);
  EXPECT_EQ(std::string(after.begin() + 4, after.begin() + 8), "zTXt");
  const SamplePicture again = readPngBytes(written.data(), written.size(), "out.png", SIZE_MAX);
  ASSERT_EQ(again.dataBytes(), rows.size());
  EXPECT_EQ(std::memcmp(again.storedRow(0, 0), rows.data(), rows.size()), 0);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("png_idat_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "out.png", std::ios::binary).write(reinterpret_cast<const char*>(written.data()),
                                                          static_cast<std::streamsize>(written.size()));
  std::ofstream(dir / "rows.raw", std::ios::binary).write(reinterpret_cast<const char*>(rows.data()),
                                                           static_cast<std::streamsize>(rows.size()));
  const std::string script =
      "import cv2, numpy as np, sys\n"
      "a = cv2.imread(sys.argv[1] + '/out.png', cv2.IMREAD_UNCHANGED)\n"
      "a = (a[..., ::-1] if a.ndim == 3 else a).astype('<u2')\n"
      "b = np.fromfile(sys.argv[1] + '/rows.raw', dtype='<u2').reshape(a.shape)\n"
      "sys.exit(0 if (a == b).all() else 1)\n";
  std::ofstream(dir / "check.py") << script;
  const std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " + dir.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << "OpenCV reads other samples";
  std::filesystem::remove_all(dir);
}

TEST(PngIdat, CameraFieldComesBackWholeAndNoLarger) {
  // Grey and colour: 16-bit rows are deflated otherwise than libpng does.
  for (const Form& form : {kForms[1], kForms[4]}) {
    SCOPED_TRACE(form.name);
    cameraFieldComesBackWholeAndNoLarger(form);
  }
}

}  // namespace
}  // namespace destreak
