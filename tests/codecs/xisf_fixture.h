// XISF files for the tests, written here from the published layout rather
// than by the codec's writer: the signature, the header's length, an XML
// header with properties and FITS keywords around the picture, and the
// picture's block at 4096 (or after a longer header), compressed and checksummed with the block helpers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/xisf_block.h"

namespace destreak::testing {

struct XisfForm {
  std::string sampleFormat = "UInt16";  // UInt8, UInt16, UInt32, Float32, Float64
  int channels = 1;                     // 1 Gray, 3 RGB
  bool planar = true;                   // pixelStorage Planar or Normal
  XisfCodec codec = XisfCodec::None;
  bool shuffled = false;
  std::string checksum;  // "", "sha-1", "sha-256", "sha-512"
  bool bigEndian = false;
};

inline std::size_t xisfSampleBytes(const std::string& format) {
  return format == "UInt8" ? 1 : format == "UInt16" ? 2 : format == "Float64" ? 8 : 4;
}

// The stored value of a 16-bit camera level `v` in the form's type.
inline double xisfStoredValue(const std::string& format, double v) {
  if (format == "UInt8") return std::round(v / 257);
  if (format == "UInt32") return v * 65537;
  if (format == "Float32" || format == "Float64") return v / 65535;
  return v;
}

// `levels`: 16-bit camera levels, channels interleaved, row by row.
inline std::vector<std::uint8_t> makeXisf(const XisfForm& form, std::int32_t w, std::int32_t h,
                                          const std::vector<double>& levels, const std::string& extraImageXml = {}) {
  const std::size_t n = xisfSampleBytes(form.sampleFormat);
  const auto c = static_cast<std::size_t>(form.channels);
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<std::uint8_t> raw(pixels * c * n);
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t k = 0; k < c; ++k) {
      const double v = xisfStoredValue(form.sampleFormat, levels[i * c + k]);
      std::uint8_t bytes[8];
      if (form.sampleFormat == "UInt8") {
        bytes[0] = static_cast<std::uint8_t>(v);
      } else if (form.sampleFormat == "UInt16") {
        const auto s = static_cast<std::uint16_t>(v);
        std::memcpy(bytes, &s, 2);
      } else if (form.sampleFormat == "UInt32") {
        const auto s = static_cast<std::uint32_t>(v);
        std::memcpy(bytes, &s, 4);
      } else if (form.sampleFormat == "Float32") {
        const auto s = static_cast<float>(v);
        std::memcpy(bytes, &s, 4);
      } else {
        std::memcpy(bytes, &v, 8);
      }
      if (form.bigEndian) std::reverse(bytes, bytes + n);
      const std::size_t at = form.planar ? k * pixels + i : i * c + k;
      std::memcpy(raw.data() + at * n, bytes, n);
    }
  }
  std::vector<std::uint8_t> block = raw;
  XisfCompression compression;
  compression.codec = form.codec;
  compression.shuffled = form.shuffled;
  compression.itemBytes = n;
  if (form.codec != XisfCodec::None) block = compressBlock(compression, raw.data(), raw.size(), "fixture");

  // The block at 4096, or past a longer header.
  std::size_t position = 4096;
  auto header = [&] {
    std::string image = "<Image geometry=\"" + std::to_string(w) + ":" + std::to_string(h) + ":" + std::to_string(c) +
                        "\" sampleFormat=\"" + form.sampleFormat + "\" colorSpace=\"" + (c == 3 ? "RGB" : "Gray") +
                        "\" pixelStorage=\"" + (form.planar ? "Planar" : "Normal") + "\"";
    if (form.sampleFormat.rfind("Float", 0) == 0) image += " bounds=\"0:1\"";
    if (form.bigEndian) image += " byteOrder=\"big\"";
    image += " location=\"attachment:" + std::to_string(position) + ":" + std::to_string(block.size()) + "\"";
    if (form.codec != XisfCodec::None) image += " compression=\"" + compressionText(compression) + "\"";
    if (!form.checksum.empty()) {
      image += " checksum=\"" + form.checksum + ":" + digestHex(form.checksum, block.data(), block.size()) + "\"";
    }
    image +=
        ">\n"
        "  <Property id=\"Observation:Object:Name\" type=\"String\" value=\"M 42 &amp; M 43\"/>\n"
        "  <FITSKeyword name=\"OBJECT\" value=\"'M 42'\" comment=\"target\"/>\n"
        "  <FITSKeyword name=\"EXPTIME\" value=\"300.\" comment=\"seconds\"/>\n"
        "  <Property id=\"Instrument:Camera:Gain\" type=\"Float32\" value=\"1.5\"/>\n" +
        extraImageXml + " </Image>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!--a test writer's XISF-->\n"
           "<xisf version=\"1.0\">\n " +
           image +
           " <Metadata>\n"
           "  <Property id=\"XISF:CreatorApplication\" type=\"String\">test writer</Property>\n"
           " </Metadata>\n"
           "</xisf>";
  };
  std::string xml = header();
  if (16 + xml.size() > position) {
    position = (16 + xml.size() + 64 + 4095) / 4096 * 4096;
    xml = header();
  }
  std::vector<std::uint8_t> file(position + block.size(), 0);
  std::memcpy(file.data(), "XISF0100", 8);
  const auto length = static_cast<std::uint32_t>(xml.size());
  std::memcpy(file.data() + 8, &length, 4);
  std::memcpy(file.data() + 16, xml.data(), xml.size());
  std::copy(block.begin(), block.end(), file.begin() + static_cast<std::ptrdiff_t>(position));
  return file;
}

}  // namespace destreak::testing
