// TIFF files made by libtiff in a given form, as the codec tests' sources:
// the forms (bits, channels, compression, predictor, strips or tiles, byte
// order, row order, planes) and the writer, shared by the codec's and the
// streamed schedule's tests.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace destreak::testing {

struct TiffForm {
  const char* name;
  int bits;  // 8, 16, 32 or 64
  int channels;
  std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
  std::uint32_t rowsPerStrip = 8, tileWidth = 0, tileLength = 0;
  bool bigEndian = false, bottomUp = false, planar = false;
  // 0: unsigned for 8 and 16 bits, float for 32 and 64.
  std::uint16_t sampleFormat = 0;
};

inline std::uint16_t sampleFormatOf(const TiffForm& form) {
  if (form.sampleFormat) return form.sampleFormat;
  return form.bits >= 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
}

// Test names and failure messages show the form's name.
inline void PrintTo(const TiffForm& form, std::ostream* os) { *os << form.name; }

// `levels` (w x h pixels of form.channels values in 0 .. 1, interleaved)
// written by libtiff itself in `form`, so that our reader sees a file it
// did not make.
inline void writeTiffFixture(const std::filesystem::path& path, const TiffForm& form, std::int32_t w, std::int32_t h,
                             const std::vector<double>& levels) {
  TIFF* t = TIFFOpen(path.c_str(), form.bigEndian ? "wb" : "wl");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(form.channels));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(form.bits));
  const std::uint16_t format = sampleFormatOf(form);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, form.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, form.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, form.compression);
  if (form.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, form.predictor);
  if (form.bottomUp) TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
  if (form.channels == 4) {
    const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  TIFFSetField(t, TIFFTAG_SOFTWARE, "destreak test fixture");
  if (form.tileWidth) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, form.tileWidth);
    TIFFSetField(t, TIFFTAG_TILELENGTH, form.tileLength);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, form.rowsPerStrip);
  }
  const std::size_t sampleBytes = static_cast<std::size_t>(form.bits / 8);
  const int planes = form.planar ? form.channels : 1;
  const int perPlane = form.planar ? 1 : form.channels;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(perPlane) * sampleBytes;
  std::vector<std::uint8_t> all(rowBytes * static_cast<std::size_t>(h) * static_cast<std::size_t>(planes));
  for (int p = 0; p < planes; ++p) {
    for (std::int32_t r = 0; r < h; ++r) {
      for (std::int32_t x = 0; x < w; ++x) {
        for (int c = 0; c < perPlane; ++c) {
          const int channel = form.planar ? p : c;
          const double v = levels[(static_cast<std::size_t>(r) * w + x) * form.channels + channel];
          std::uint8_t* at = all.data() + (static_cast<std::size_t>(p) * h + r) * rowBytes +
                             (static_cast<std::size_t>(x) * perPlane + c) * sampleBytes;
          if (form.bits == 8) {
            *at = static_cast<std::uint8_t>(std::lround(v * 255));
          } else if (form.bits == 16) {
            const auto s = static_cast<std::uint16_t>(std::lround(v * 65535));
            std::memcpy(at, &s, 2);
          } else if (form.bits == 64) {
            std::memcpy(at, &v, 8);
          } else if (format == SAMPLEFORMAT_INT) {  // the whole signed range, a dark sky below zero
            const auto s = static_cast<std::int32_t>(std::llround(v * 4294967295.0 - 2147483648.0));
            std::memcpy(at, &s, 4);
          } else if (format == SAMPLEFORMAT_UINT) {
            const auto s = static_cast<std::uint32_t>(std::llround(v * 4294967295.0));
            std::memcpy(at, &s, 4);
          } else {
            const auto f = static_cast<float>(v);
            std::memcpy(at, &f, 4);
          }
        }
      }
    }
  }
  if (form.tileWidth) {
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
    const std::size_t pixelBytes = rowBytes / static_cast<std::size_t>(w);
    for (int p = 0; p < planes; ++p) {
      for (std::uint32_t ty = 0; ty < static_cast<std::uint32_t>(h); ty += form.tileLength) {
        for (std::uint32_t tx = 0; tx < static_cast<std::uint32_t>(w); tx += form.tileWidth) {
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t r = 0; r < form.tileLength && ty + r < static_cast<std::uint32_t>(h); ++r) {
            const std::size_t columns = std::min<std::size_t>(form.tileWidth, static_cast<std::size_t>(w) - tx);
            std::memcpy(tile.data() + r * form.tileWidth * pixelBytes,
                        all.data() + (static_cast<std::size_t>(p) * h + ty + r) * rowBytes + tx * pixelBytes,
                        columns * pixelBytes);
          }
          ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p)), 0);
        }
      }
    }
  } else {
    for (int p = 0; p < planes; ++p) {
      for (std::int32_t r = 0; r < h; ++r) {
        ASSERT_EQ(TIFFWriteScanline(t, all.data() + (static_cast<std::size_t>(p) * h + r) * rowBytes,
                                    static_cast<std::uint32_t>(r), static_cast<std::uint16_t>(p)),
                  1);
      }
    }
  }
  TIFFClose(t);
}

// Gives the file at `path` an EXIF directory with the tags `setTags` sets,
// laid out as libtiff's documentation does: the picture's directory first,
// then the EXIF one and the pointer rewritten.
template <class SetTags>
void addExifDirectory(const std::filesystem::path& path, const SetTags& setTags) {
  TIFF* t = TIFFOpen(path.c_str(), "r+");
  ASSERT_NE(t, nullptr);
  // libtiff 4.5's TIFFCreateEXIFDirectory leaves the directory and its
  // codec's state allocated.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFFreeDirectory(t);
  ASSERT_TRUE(TIFFCreateEXIFDirectory(t) == 0);
  setTags(t);
  std::uint64_t exifAt = 0;
  ASSERT_TRUE(TIFFWriteCustomDirectory(t, &exifAt));
  ASSERT_TRUE(TIFFSetDirectory(t, 0));
  ASSERT_TRUE(TIFFSetField(t, TIFFTAG_EXIFIFD, exifAt));
  ASSERT_TRUE(TIFFRewriteDirectory(t));
  TIFFClose(t);
}

}  // namespace destreak::testing
