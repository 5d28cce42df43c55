#include "commands/sample_file.h"

#include <utility>

#include "filter/deep_passes.h"
#include "platform/version.h"

namespace destreak {

filter::SampleType sampleTypeOf(SampleKind kind) {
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

namespace {

filter::SampleLayout layoutOf(const SamplePicture& p) {
  filter::SampleLayout l;
  l.type = sampleTypeOf(p.shape().kind);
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

filter::ConstSamples sampleView(const SamplePicture& picture) { return {layoutOf(picture), picture.origin()}; }
filter::Samples sampleView(SamplePicture& picture) { return {layoutOf(picture), picture.origin()}; }

std::string sampleHistory(std::int32_t stepX, std::int32_t stepY, int repeat) {
  std::string text = std::string("destreak-cli ") + kVersion + ": darkest-pixel pass along (" +
                     std::to_string(stepX) + ", " + std::to_string(stepY) + ")";
  if (repeat > 1) text += ", applied " + std::to_string(repeat) + " times";
  return text;
}

void runSamplePasses(SamplePicture& picture, std::int32_t stepX, std::int32_t stepY, int repeat,
                     const filter::ProgressFn& progress, const filter::EngineOptions& engine,
                     const SampleStage& afterPass) {
  // Each run reads one picture and writes the other, then they swap.
  SamplePicture other = picture.sameForm();
  for (int run = 0; run < repeat; ++run) {
    filter::deepDarkestPass(sampleView(std::as_const(picture)), sampleView(other), stepX, stepY, progress, engine);
    if (afterPass) afterPass(sampleView(std::as_const(picture)), sampleView(other));
    std::swap(picture, other);
  }
}

}  // namespace destreak
