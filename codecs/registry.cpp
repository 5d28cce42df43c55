/*
 * Picks the functions that read and write a picture from the extension of its name. codecFor()
 * lowers the extension, walks kFormats in order and hands back that row's CodecEntry, whose
 * pointers a caller uses without knowing the format. The tables are constexpr, so the pointers and
 * spans given out stay valid for the whole run and no thread needs a lock to read them.
 */
#include "codecs/registry.h"

#include <algorithm>

#include "codecs/fits_codec.h"
#include "codecs/png_codec.h"
#include "codecs/tiff_codec.h"
#include "codecs/xisf_codec.h"

namespace destreak {
namespace {

// Fits writeTiffFile, which takes no history, to the four-argument writeSamples pointer; the
// history text is dropped here.
void writeTiff(const std::string& path, const SamplePicture& picture, const std::string&,
               const std::string& sourcePath) {
  writeTiffFile(path, picture, sourcePath);
}
void writePng(const std::string& path, const SamplePicture& picture, const std::string&,
              const std::string& sourcePath) {
  writePngFile(path, picture, sourcePath);
}

std::unique_ptr<SampleRowWriter> createTiff(const std::string& path, const SampleHeader& header, const std::string&,
                                            const std::string& sourcePath) {
  return createTiffRows(path, header, sourcePath);
}
std::unique_ptr<SampleRowWriter> createPng(const std::string& path, const SampleHeader& header, const std::string&,
                                           const std::string& sourcePath) {
  return createPngRows(path, header, sourcePath);
}

// Null pointers mean the format has no sample or row functions, so a caller must test them before
// calling.
constexpr CodecEntry kBmp{FileFormat::Bmp, false, nullptr, nullptr, nullptr, nullptr};
constexpr CodecEntry kTiff{FileFormat::Tiff, true, readTiffFile, writeTiff, openTiffRows, createTiff};
constexpr CodecEntry kPng{FileFormat::Png, true, readPngFile, writePng, openPngRows, createPng};
constexpr CodecEntry kFits{FileFormat::Fits, true, readFitsFile, writeFitsFile, openFitsRows, createFitsRows};
constexpr CodecEntry kIcon{FileFormat::Icon, false, nullptr, nullptr, nullptr, nullptr};
constexpr CodecEntry kMetafile{FileFormat::Metafile, false, nullptr, nullptr, nullptr, nullptr};
constexpr CodecEntry kXisf{FileFormat::Xisf, true, readXisfFile, writeXisfFile, openXisfRows, createXisfRows};

// Extensions are written in lower case because codecFor() lowers only the name's side; an
// upper-case entry here would not match.
constexpr std::string_view kBmpExtensions[] = {"bmp"};
constexpr std::string_view kTiffExtensions[] = {"tif", "tiff"};
constexpr std::string_view kPngExtensions[] = {"png"};
constexpr std::string_view kFitsExtensions[] = {"fits", "fit", "fts", "fz"};  // fz: tile-compressed, fpack's name (also .fits.fz)
constexpr std::string_view kIconExtensions[] = {"ico"};
constexpr std::string_view kMetafileExtensions[] = {"wmf", "emf"};
constexpr std::string_view kXisfExtensions[] = {"xisf"};

// In the order the open dialogs list them.
constexpr PictureFormat kFormats[] = {
    {&kBmp, "BMP", kBmpExtensions, true},
    {&kTiff, "TIFF", kTiffExtensions, true},
    {&kPng, "PNG", kPngExtensions, true},
    {&kFits, "FITS", kFitsExtensions, true},
    {&kXisf, "XISF", kXisfExtensions, true},
    {&kIcon, "Icon", kIconExtensions, false},
    {&kMetafile, "Metafile", kMetafileExtensions, false},
};

}  // namespace

// The case is kept: "a.b.TIF" gives "TIF", while "name." gives an empty string.
std::string fileExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t separator = path.find_last_of("/\\:");
  // A dot before the last separator belongs to a directory: in "run.1/dark" the dot is at 3 and
  // the separator at 5, so there is no extension.
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) return {};
  return std::string(path.substr(dot + 1));
}

const CodecEntry* codecFor(std::string_view path) {
  std::string ext = fileExtension(path);
  // ASCII only: a name's other bytes are UTF-8 and never match.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // The first match wins, so an extension must stand in one row only. "m31.fits.fz" is looked up
  // as "fz" and goes to FITS.
  for (const PictureFormat& format : kFormats) {
    for (std::string_view known : format.extensions) {
      if (known == ext) return format.codec;
    }
  }
  return nullptr;
}

std::span<const PictureFormat> pictureFormats() { return kFormats; }

bool isBitmapFileName(std::string_view path) {
  const CodecEntry* codec = codecFor(path);
  return codec != nullptr && codec->format == FileFormat::Bmp;
}

}  // namespace destreak
