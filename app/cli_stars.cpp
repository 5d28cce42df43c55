#include "app/cli_stars.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "app/cli_samples.h"
#include "app/cli_text.h"
#include "commands/bitmap_view.h"
#include "commands/load_for_apply.h"
#include "filter/passes.h"
#include "platform/errors.h"
#include "stars/sample_channels.h"

namespace destreak::cli {
namespace {

void appendString(std::string& out, std::string_view text) { appendJsonString(out, text); }

// Fixed three decimals, whatever the locale says.
void appendNumber(std::string& out, double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  out.append(buf, r.ptr);
}

void appendKey(std::string& out, std::string_view key) {
  out += out.size() > 1 ? "," : "";
  appendString(out, key);
  out.push_back(':');
}

// TIFF, PNG and FITS at their own depth; the rest through the picture
// holder, with the same size limit as Apply.
stars::TrailEstimate estimateFile(const std::string& path) {
  if (isSampleFile(path)) return estimateSampleFile(path);
  Picture picture;
  loadPictureForApply(picture, path);
  return estimatePicture(picture);
}

}  // namespace

std::string estimateLine(std::string_view file, const stars::TrailEstimate& e) {
  std::string out = "{";
  appendKey(out, "file");
  appendString(out, file);
  appendKey(out, "x");
  out += std::to_string(e.step.x);
  appendKey(out, "y");
  out += std::to_string(e.step.y);
  appendKey(out, "stars");
  out += std::to_string(e.starsUsed);
  appendKey(out, "medianElongation");
  appendNumber(out, e.medianElongation);
  appendKey(out, "angleDeg");
  appendNumber(out, e.angleDeg);
  appendKey(out, "lengthPx");
  appendNumber(out, e.lengthPx);
  appendKey(out, "momentLengthPx");
  appendNumber(out, e.momentLengthPx);
  appendKey(out, "coherence");
  appendNumber(out, e.coherence);
  out += "}";
  return out;
}

AutoStep chooseAutoStep(const Picture& picture, filter::PlanesRef planes, const stars::StarCensus* whole) {
  return chooseAutoStep(BitmapSource(picture.bitmap()), planes, whole);
}

namespace {

// The trail from a sample of the picture's stars, or from all of them.
TrailMeasurement measurementOf(const filter::PictureSource& view, const stars::StarCensus* whole) {
  if (whole == nullptr) return measureTrail(view);
  TrailMeasurement measured;
  measured.stars = whole->stars;
  measured.cores = stars::blockCores(view.widthPx(), view.heightPx());
  measured.estimate = stars::estimateTrail(view, measured.stars);
  return measured;
}

}  // namespace

AutoStep chooseAutoStep(const filter::PictureSource& view, filter::PlanesRef planes, const stars::StarCensus* whole) {
  return destreak::chooseAutoStep(view, measurementOf(view, whole), &planes);
}

AutoStep chooseAutoStep(const stars::SampleLevels& picture, const stars::StarCensus* whole) {
  return destreak::chooseAutoStep(picture, measurementOf(picture, whole));
}

stars::StarCensus findAllStars(const Picture& picture) {
  const BitmapSource view(picture.bitmap());
  stars::StarOptions options;
  options.keepFootprints = true;
  return stars::findStars(view, options);
}

void useStarMask(ApplyOptions& options, const Picture& picture, const stars::StarCensus& stars, stars::Step step,
                 bool keepFlux) {
  const BitmapSource view(picture.bitmap());
  auto mask = std::make_shared<const stars::StarMask>(
      stars::makeStarMask(view.widthPx(), view.heightPx(), stars.footprints, step, stars::wingMarginPx(stars.stars)));
  auto keeper = std::make_shared<const stars::FluxKeeper>(view, *mask);
  options.passSink = [mask](filter::PictureSink& p) -> std::unique_ptr<filter::PictureSink> {
    return std::make_unique<stars::MaskedSink>(p, *mask);
  };
  options.afterPass = [keeper, keepFlux](filter::PictureSink& p) { keeper->restore(p, keepFlux); };
}

void useStarMask(SampleApplyOptions& options, const stars::SampleLevels& picture, const stars::StarCensus& stars,
                 stars::Step step, bool keepFlux) {
  auto mask = std::make_shared<const stars::StarMask>(stars::makeStarMask(
      picture.widthPx(), picture.heightPx(), stars.footprints, step, stars::wingMarginPx(stars.stars)));
  const double fullScale = picture.high();
  auto keeper = std::make_shared<const stars::FluxKeeper>(stars::SampleChannels(picture.samples(), fullScale), *mask);
  options.afterPass = [mask, keeper, fullScale, keepFlux](const filter::ConstSamples& source, const filter::Samples& result) {
    stars::keepOutsideMask(source, result, *mask);
    stars::SampleChannels after(result, fullScale);
    keeper->restore(after, keepFlux);
  };
}

stars::Roundness compareWithResult(const stars::StarCensus& before, const Picture& after) {
  return roundnessAfterRun(before, BitmapSource(after.bitmap()));
}

std::string reportLine(std::string_view file, std::string_view result, const stars::Roundness& r) {
  std::string out = "{";
  appendKey(out, "file");
  appendString(out, file);
  appendKey(out, "result");
  appendString(out, result);
  appendKey(out, "elongationBefore");
  if (r.matched > 0) appendNumber(out, r.elongationBefore); else out += "null";
  appendKey(out, "elongationAfter");
  if (r.matched > 0) appendNumber(out, r.elongationAfter); else out += "null";
  appendKey(out, "starsBefore");
  out += std::to_string(r.starsBefore);
  appendKey(out, "starsAfter");
  out += std::to_string(r.starsAfter);
  appendKey(out, "matched");
  out += std::to_string(r.matched);
  appendKey(out, "medianRatio");
  if (r.matched > 0) appendNumber(out, r.medianRatio); else out += "null";
  out += "}";
  return out;
}

int runEstimate(const std::vector<std::string>& files) {
  bool anyFailed = false;
  for (const std::string& file : files) {
    try {
      const std::string path = absolutePath(file);
      const std::string line = estimateLine(path, estimateFile(path));
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    } catch (...) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), failureText(std::current_exception()).c_str());
      anyFailed = true;
    }
  }
  return anyFailed ? 1 : 0;
}

}  // namespace destreak::cli
