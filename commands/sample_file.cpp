#include "commands/sample_file.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "filter/deep_passes.h"
#include "platform/errors.h"
#include "codecs/fits_codec.h"
#include "platform/int_text.h"
#include "codecs/png_codec.h"
#include "codecs/tiff_codec.h"
#include "platform/version.h"

namespace destreak {
namespace {

// The extension rule of the picture holder: after the last dot that follows
// the last "/", "\" or ":".
std::size_t extensionDot(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t separator = path.find_last_of("/\\:");
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) {
    return std::string_view::npos;
  }
  return dot;
}

filter::SampleType filterType(SampleKind kind) {
  switch (kind) {
    case SampleKind::UInt8: return filter::SampleType::UInt8;
    case SampleKind::UInt16: return filter::SampleType::UInt16;
    case SampleKind::Int16: return filter::SampleType::Int16;
    case SampleKind::Int32: return filter::SampleType::Int32;
    case SampleKind::Float32: return filter::SampleType::Float32;
    case SampleKind::Float64: return filter::SampleType::Float64;
  }
  return filter::SampleType::UInt8;
}

filter::SampleLayout layoutOf(const SamplePicture& p) {
  filter::SampleLayout l;
  l.type = filterType(p.shape().kind);
  l.widthPx = p.shape().widthPx;
  l.heightPx = p.shape().heightPx;
  l.channels = p.shape().channels;
  l.levelChannels = p.shape().colourChannels;
  l.pixelStride = p.pixelStride();
  l.rowStride = p.rowStride();
  l.planeStride = p.planeStride();
  l.scale = p.scale;
  l.zero = p.zero;
  return l;
}

}  // namespace

std::optional<SampleFileFormat> sampleFileFormatOf(std::string_view path) {
  const std::size_t dot = extensionDot(path);
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "tif" || ext == "tiff") return SampleFileFormat::Tiff;
  if (ext == "png") return SampleFileFormat::Png;
  if (ext == "fits" || ext == "fit" || ext == "fts") return SampleFileFormat::Fits;
  return std::nullopt;
}

std::string sampleResultFileName(std::string_view path, std::string_view xText, std::string_view yText,
                                 std::string_view folder) {
  if (!folder.empty()) {
    const std::size_t slash = path.rfind('/');
    std::string inFolder(folder);
    if (inFolder.back() != '/') inFolder += '/';
    return inFolder + sampleResultFileName(slash == std::string_view::npos ? path : path.substr(slash + 1), xText, yText);
  }
  const std::size_t dot = extensionDot(path);
  std::string name(path.substr(0, dot));
  name += 'o';
  name += xText;
  name += '_';
  name += yText;
  if (dot != std::string_view::npos) name += path.substr(dot);
  return name;
}

SamplePicture readSampleFile(const std::string& path) {
  switch (sampleFileFormatOf(path).value()) {
    case SampleFileFormat::Tiff: return readTiffFile(path);
    case SampleFileFormat::Png: return readPngFile(path);
    case SampleFileFormat::Fits: return readFitsFile(path);
  }
  return {};
}

void writeSampleFile(const std::string& path, const SamplePicture& picture, const std::string& history,
                     const std::string& sourcePath) {
  switch (sampleFileFormatOf(path).value()) {
    case SampleFileFormat::Tiff: return writeTiffFile(path, picture, sourcePath);
    case SampleFileFormat::Png: return writePngFile(path, picture, sourcePath);
    case SampleFileFormat::Fits: return writeFitsFile(path, picture, history, sourcePath);
  }
}

filter::ConstSamples sampleView(const SamplePicture& picture) { return {layoutOf(picture), picture.origin()}; }
filter::Samples sampleView(SamplePicture& picture) { return {layoutOf(picture), picture.origin()}; }

std::string sampleHistory(std::int32_t stepX, std::int32_t stepY, int repeat) {
  std::string text = std::string("destreak-cli ") + kVersion + ": darkest-pixel pass along (" +
                     std::to_string(stepX) + ", " + std::to_string(stepY) + ")";
  if (repeat > 1) text += ", applied " + std::to_string(repeat) + " times";
  return text;
}

std::string applyToSampleFile(SamplePicture& picture, std::string_view xText, std::string_view yText,
                              const std::string& path, const filter::ProgressFn& progress,
                              const SampleApplyOptions& options) {
  const std::int32_t stepX = strToInt(xText);
  const std::int32_t stepY = strToInt(yText);
  const std::string target = sampleResultFileName(path, xText, yText, options.outputDir);
  if (options.checkResult) options.checkResult(target);
  // Each run reads one picture and writes the other, then they swap.
  SamplePicture other = picture.sameForm();
  for (int run = 0; run < options.repeat; ++run) {
    filter::deepDarkestPass(sampleView(std::as_const(picture)), sampleView(other), stepX, stepY, progress,
                            options.engine);
    if (options.afterPass) options.afterPass(sampleView(std::as_const(picture)), sampleView(other));
    std::swap(picture, other);
  }
  writeSampleFile(target, picture, sampleHistory(stepX, stepY, options.repeat), path);
  return target;
}

}  // namespace destreak
