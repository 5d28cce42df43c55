#include "pipeline/pipeline.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/bmp_writer.h"
#include "codecs/registry.h"
#include "commands/apply_passes.h"
#include "commands/bitmap_view.h"
#include "commands/result_name.h"
#include "commands/sample_file.h"
#include "pipeline/streamed_apply.h"
#include "pipeline/streamed_samples.h"
#include "filter/planes.h"
#include "pipeline/banded_read.h"
#include "pipeline/batch_results.h"
#include "pipeline/field_map_file.h"
#include "pipeline/star_tools.h"
#include "pipeline/whole_bitmap.h"
#include "platform/errors.h"
#include "filter/varying_pass.h"
#include "platform/int_text.h"
#include "platform/worker_pool.h"
#include "stars/sample_levels.h"

namespace destreak::pipeline {

std::string absolutePath(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  if (ec) return file;
  std::filesystem::path clean;
  for (const auto& part : absolute) {
    if (part == "." || part.empty()) continue;
    clean /= part;
  }
  return clean.string();
}

namespace {

enum class Schedule { Banded, BandedSamples, Whole };

// A run that needs the whole picture (a measurement before or after, the
// star mask, --repeat) is whole for every format.
bool plainRun(const Job& job) {
  return !job.autoStep && !job.report && !job.starMask && job.repeat == 1 && job.mapFile.empty();
}

// The trials' reports held back while the field map beside them is being
// measured: the bar says "measuring" until the map is known, as when the
// map came first, then goes on with the trials on a uniform field; on a
// varying one they are dropped unheard (and told to stop).
class TrialGate {
 public:
  explicit TrialGate(const filter::ProgressFn& progress) : progress_(progress) {}
  // Null when the run hears no progress.
  filter::ProgressFn reports() {
    if (!progress_) return {};
    return [this](filter::Phase phase, int percent) {
      const std::lock_guard lock(mutex_);
      if (!known_) {
        held_ = {phase, percent};
      } else if (uniform_) {
        progress_(phase, percent);
      }
    };
  }
  void mapKnown(bool uniform) {
    stop_ = !uniform;
    const std::lock_guard lock(mutex_);
    known_ = true;
    uniform_ = uniform;
    if (!progress_) return;
    progress_(filter::Phase::Measuring, 100);
    if (uniform && held_) progress_(held_->first, held_->second);
  }
  const std::atomic<bool>* stop() const { return &stop_; }

 private:
  const filter::ProgressFn& progress_;
  std::mutex mutex_;
  bool known_ = false, uniform_ = false;
  std::optional<std::pair<filter::Phase, int>> held_;
  std::atomic<bool> stop_{false};
};

// --auto's measurement of a picture: one star sample, read once, and its
// trail, that the field map and the step's trials both work from; the
// trials' outcome, kept for a uniform field.
struct AutoMeasure {
  stars::StarSample sample;
  TrailMeasurement trail;
  stars::FieldMap map;
  std::optional<AutoStep> step;
  std::exception_ptr trialsFailed;
};

// trials(measure, reports, stop) runs --auto's trials, reporting through
// `reports` and giving up once `stop` is set.
using AutoTrials = std::function<AutoStep(const AutoMeasure& measure, const filter::ProgressFn& reports,
                                          const std::atomic<bool>* stop)>;

// The map's regions are measured on a thread of their own while the trials
// run on this one: they read the same sample and picture, and neither
// waits for the other, so a uniform field (the common case) pays for the
// longer of the two, not both. What decides is as before: the map first
// (its failure wins), then on a uniform field the trials' step or failure.
AutoMeasure measureForAuto(const filter::PictureSource& picture, const filter::ProgressFn& progress,
                           const AutoTrials& trials) {
  if (progress) progress(filter::Phase::Measuring, 0);
  AutoMeasure out;
  out.sample = stars::sampleStars(picture);
  out.trail = measureTrail(picture, out.sample);
  TrialGate gate(progress);
  std::exception_ptr mapFailed;
  const auto measureTheMap = [&] {
    try {
      out.map = measureMap(picture, out.trail);
      gate.mapKnown(out.map.uniform);
    } catch (...) {
      mapFailed = std::current_exception();
      gate.mapKnown(false);
    }
  };
  // Side by side only where the stars' axes agree, as on a uniform field:
  // where they do not (a turning trail, or round stars) the map is likely
  // to send the trials' work away, which would only slow the map down.
  // Which way it runs changes nothing but the time.
  constexpr double kLikelyUniform = 0.8;
  std::thread mapper;
  if (out.trail.estimate && out.trail.estimate->coherence >= kLikelyUniform) {
    try {
      mapper = startWorkerThread(measureTheMap);
    } catch (const std::system_error&) {
      // No thread to be had: the map first, then the trials.
    }
  }
  if (!mapper.joinable()) measureTheMap();
  if (mapper.joinable() || (!mapFailed && out.map.uniform)) {
    try {
      out.step = trials(out, gate.reports(), gate.stop());
    } catch (...) {
      out.trialsFailed = std::current_exception();
    }
  }
  if (mapper.joinable()) mapper.join();
  if (mapFailed) std::rethrow_exception(mapFailed);
  if (!out.map.uniform) {
    out.step.reset();
    out.trialsFailed = nullptr;
  }
  return out;
}

// The field map the job applies to a picture, if any: the one it names, or
// with --auto the picture's own where its trail turns (a uniform field
// keeps the single step, and its bytes); --auto's measurement, with the
// trials' outcome, is kept in `measured` for the step.
std::optional<stars::FieldMap> mapFor(const Job& job, const filter::PictureSource& picture,
                                      std::optional<AutoMeasure>& measured, const filter::ProgressFn& progress,
                                      const AutoTrials& trials) {
  if (!job.mapFile.empty()) return readFieldMap(job.mapFile, picture.widthPx(), picture.heightPx());
  if (!job.autoStep) return std::nullopt;
  measured = measureForAuto(picture, progress, trials);
  if (measured->map.uniform) return std::nullopt;
  return measured->map;
}

// The trials on the job's threads, their progress as a phase of its own.
stars::TrialRun trialRun(const Job& job, const filter::ProgressFn& progress) {
  stars::TrialRun run;
  run.threads = resolveThreads(job.threads);
  if (progress) {
    run.progress = [&progress, reporter = std::make_shared<std::optional<filter::PercentReporter>>()](int done,
                                                                                                      int total) {
      if (!*reporter) reporter->emplace(filter::Phase::Trials, total, progress);
      (*reporter)->at(done);
    };
  }
  return run;
}

// The result's name records the map's grid where a step's texts would go.
struct MapTexts {
  std::string x, y;
};
MapTexts mapTexts(const stars::FieldMap& map) {
  return {"map", std::to_string(map.columns) + "x" + std::to_string(map.rows)};
}

// --auto's chosen step is filtered as the plain run of that step would be
// when nothing else asks for the whole picture afterwards (a report, the
// star mask, repeated runs) and the bands serve the step.
bool autoStepStreams(const Job& job, stars::Step step) {
  return !job.report && !job.starMask && job.repeat == 1 && StreamedApply::serves(step.x, step.y);
}

// The banded BMP schedule, with its threads, serves the job when every BMP
// file of it can go in bands: not for a step the bands serve badly.
bool bandsServe(const Job& job) { return plainRun(job) && StreamedApply::serves(job.x, job.y); }
// Where each format's banded path plugs in: BMP through StreamedApply (when
// it was started for the job), TIFF, PNG and FITS through their codecs' row
// readers and writers; anything else is held whole.
Schedule scheduleFor(const CodecEntry* codec, const Job& job, bool bitmapBands, const std::string& path) {
  if (codec == nullptr || !plainRun(job)) return Schedule::Whole;
  if (codec->format == FileFormat::Bmp) return bitmapBands ? Schedule::Banded : Schedule::Whole;
  if (StreamedSamples::serves(path, job.x, job.y)) return Schedule::BandedSamples;
  return Schedule::Whole;
}

// The star tools find and measure stars on pixels that hold every colour;
// on a raw mosaic, where neighbours are of different colours, a star's
// shape is the pattern's as much as the sky's, so they are refused.
void refuseStarToolsOnMosaic(const SampleShape& shape, const std::string& name, const char* option) {
  if (shape.cfa.isMosaic()) throw EInvalidOperation(Msg::StarToolsOnMosaic, {name, shape.cfa.name(), option});
}

// --auto's single step, as its trials chose it, or the honest refusal for a
// field whose stars point different ways (star_tools.h).
AutoStep chosenStepOrRefusal(AutoMeasure& measured) {
  try {
    if (measured.trialsFailed) std::rethrow_exception(measured.trialsFailed);
    return std::move(*measured.step);
  } catch (const ENothingToApply& refusal) {
    refuseShortStep(refusal, measured.map, measured.sample);
  }
}

// --auto's result at the step its estimate gives, filtered and written
// while the field map and the trials decide: the trials most often keep
// that very step, and the write, which mostly waits on the disk, then
// overlaps the measuring instead of following it. It is put in place only
// once that step is chosen and the field found uniform, and dropped unseen
// otherwise (its work stops, its temporary file goes).
class GuessedResult {
 public:
  GuessedResult() = default;
  GuessedResult(const GuessedResult&) = delete;
  GuessedResult& operator=(const GuessedResult&) = delete;
  ~GuessedResult() { settle(false); }

  // Starts it on a thread of its own; no guess when none can be had or the
  // result cannot be begun.
  void start(StreamedApply& stream, const Bitmap& held, const std::string& path, const std::string& result,
             stars::Step step) {
    stream_ = &stream;
    verdict_ = StreamedApply::tentative();
    step_ = step;
    result_ = result;
    try {
      thread_ = startWorkerThread([this, &held, path] {
        try {
          written_ = stream_->submitTentative(held, path, result_, step_.x, step_.y, verdict_);
        } catch (...) {
          // Nothing begun: the run goes on as without a guess.
        }
      });
    } catch (const std::system_error&) {
      verdict_.reset();
    }
  }
  // The result, kept, when it was made along `step` under the name
  // `result`; else nothing, the guess dropped. Waits for its pass to end.
  std::optional<std::shared_future<void>> take(stars::Step step, const std::string& result) {
    return settle(verdict_ && step == step_ && result == result_);
  }
  // Dropped, its pass ended: the held picture may change.
  void drop() { settle(false); }

 private:
  std::optional<std::shared_future<void>> settle(bool keep) {
    if (!verdict_) return std::nullopt;
    if (!keep) stream_->drop(*verdict_);
    if (thread_.joinable()) thread_.join();
    std::optional<std::shared_future<void>> out;
    if (keep && written_.valid()) {
      stream_->keep(*verdict_);
      out = written_;
    } else {
      stream_->drop(*verdict_);
      if (written_.valid()) written_.wait();  // its temporary file removed
    }
    verdict_.reset();
    return out;
  }

  StreamedApply* stream_ = nullptr;
  std::shared_ptr<StreamedApply::Verdict> verdict_;
  stars::Step step_;
  std::string result_;
  std::thread thread_;
  std::shared_future<void> written_;
};

// The reports the whole-picture passes would have made, for a result whose
// passes ran unheard.
void reportPassesDone(const filter::ProgressFn& progress) {
  if (!progress) return;
  for (const filter::Phase phase : {filter::Phase::Sampling, filter::Phase::Darkest}) {
    progress(phase, 0);
    progress(phase, 100);
  }
}

}  // namespace

struct Pipeline::State {
  Job job;
  std::unique_ptr<StreamedApply> stream;  // the banded schedule, when it serves the job
  std::optional<filter::Planes> planes;   // the whole-picture schedule's, taken when first needed
  BatchResults results;
  std::function<bool()> cancelled;  // the run's Callbacks::cancelled

  // Between stages that report no progress (finding the stars, choosing
  // the step) and before a result is written.
  void stopIfCancelled() const {
    if (cancelled && cancelled()) throw ECancelled(Msg::Cancelled);
  }

  filter::PlanesRef needPlanes() {
    if (!planes) planes.emplace();
    return planes->ref();
  }

  // What the file's result must not be: one of the inputs still to read, or
  // another input's result. Checked before the work, and before anything is
  // written.
  void checkResult(const std::string& result, std::size_t index) {
    std::vector<std::string> pendingPaths, pendingNames;
    for (std::size_t i = index + 1; i < job.inputs.size(); ++i) {
      pendingPaths.push_back(job.inputs[i].path);
      pendingNames.push_back(job.inputs[i].name);
    }
    refusePendingInput(result, pendingPaths, pendingNames);
  }
  void claim(const std::string& result, const Input& input) { results.claim(result, input.path, input.name); }
  // The outcome of a file filtered along a field map, its result named
  // after the map's grid and claimed.
  FileOutcome mappedOutcome(const stars::FieldMap& map, const Input& input, std::size_t index, bool keepsExtension) {
    const MapTexts texts = mapTexts(map);
    FileOutcome outcome;
    outcome.mapped = true;
    outcome.result = resultPathFor(input.path, texts.x, texts.y, job.outputDir, keepsExtension);
    checkResult(outcome.result, index);
    claim(outcome.result, input);
    return outcome;
  }

  // The banded schedule's result of a picture held whole, when its threads
  // can be had (started for the first file that needs them); nothing, and
  // nothing written, when they cannot.
  StreamedApply* heldStream() {
    if (stream == nullptr) {
      try {
        stream = std::make_unique<StreamedApply>(job.threads);
      } catch (const std::system_error&) {
        return nullptr;
      }
    }
    return stream.get();
  }
  std::optional<std::shared_future<void>> streamHeld(const Bitmap& held, const std::string& path,
                                                     const std::string& result, stars::Step step,
                                                     const filter::ProgressFn& progress) {
    if (heldStream() == nullptr) return std::nullopt;
    // The bands sample and search as they go; the bar still names the
    // sampling stage first, as it does for --auto's whole-picture passes.
    if (progress) {
      progress(filter::Phase::Sampling, 0);
      progress(filter::Phase::Sampling, 100);
    }
    return stream->submit(held, path, result, step.x, step.y, progress);
  }

  // Starts `guess` at the estimate's step where --auto's result would go
  // through the bands under a name that may be written.
  void guessResult(GuessedResult& guess, const Bitmap& held, const Input& input, std::size_t index,
                   stars::Step step) {
    if (!job.autoStep || !autoStepStreams(job, step) || std::max(std::abs(step.x), std::abs(step.y)) < 2) return;
    const std::string result =
        resultPathFor(input.path, std::to_string(step.x), std::to_string(step.y), job.outputDir, false);
    try {
      checkResult(result, index);
    } catch (const Exception&) {
      return;  // refused later, after the measuring, as before
    }
    if (StreamedApply* bands = heldStream()) guess.start(*bands, held, input.path, result, step);
  }

  FileOutcome runWholeBitmap(const Input& input, std::size_t index, const filter::ProgressFn& progress);
  FileOutcome runWholeSamples(const CodecEntry& codec, const Input& input, std::size_t index,
                              const filter::ProgressFn& progress);
  std::optional<FileOutcome> runBandedSamples(const Input& input, std::size_t index,
                                              const filter::ProgressFn& progress);
};

// Nothing when the file's form is one only the whole picture writes
// (interlaced PNG, FITS with checksums): then nothing was written.
std::optional<FileOutcome> Pipeline::State::runBandedSamples(const Input& input, std::size_t index,
                                                             const filter::ProgressFn& progress) {
  FileOutcome outcome;
  outcome.result = resultPathFor(input.path, job.xText, job.yText, job.outputDir, true);
  StreamedSampleOptions options;
  options.beforeWriting = [&] {
    checkResult(outcome.result, index);
    claim(outcome.result, input);
  };
  options.history = sampleHistory(job.x, job.y, 1);
  options.engine.threads = job.threads;
  if (!StreamedSamples::apply(input.path, outcome.result, job.x, job.y, progress, options)) return std::nullopt;
  return outcome;
}

FileOutcome Pipeline::State::runWholeBitmap(const Input& input, std::size_t index,
                                            const filter::ProgressFn& progress) {
  WholeBitmap picture = WholeBitmap::open(input.path, job.threads);
  std::string xText = job.xText, yText = job.yText;
  // The report compares the same stars, and the mask is made of them, so
  // they are found before anything is written into the picture.
  const bool wholeField = job.report || job.starMask;
  const stars::StarCensus before =
      wholeField ? findAllStars(BitmapSource(picture.bitmap()), true) : stars::StarCensus{};
  stopIfCancelled();
  // Only a run that measures or names a map reads the picture before its
  // result is claimed: an icon is refused after the claim, as before.
  std::optional<stars::FieldMap> map;
  std::optional<AutoMeasure> measured;
  GuessedResult guess;  // ends before the picture it reads
  const AutoTrials trials = [&](const AutoMeasure& m, const filter::ProgressFn& reports,
                                const std::atomic<bool>* stop) {
    if (m.trail.estimate) guessResult(guess, picture.bitmap(), input, index, m.trail.estimate->step);
    return chooseAutoStep(BitmapSource(picture.bitmap()), needPlanes(), job.starMask ? &before : nullptr, &m.trail,
                          trialRun(job, reports), stop);
  };
  if (job.autoStep || !job.mapFile.empty())
    map = mapFor(job, BitmapSource(picture.bitmap()), measured, progress, trials);
  if (map) {
    guess.drop();
    FileOutcome outcome = mappedOutcome(*map, input, index, false);
    const filter::StepGrid grid = stepGridOf(*map);
    ApplyOptions stage;
    const auto fitted = std::make_shared<std::int64_t>(0);
    if (job.starMask) installStarMask(stage, BitmapSource(picture.bitmap()), before, grid, job.keepFlux, fitted);
    BitmapView view(picture.bitmap());
    for (int run = 0; run < job.repeat; ++run) {
      const std::unique_ptr<filter::PictureSink> masked = stage.passSink ? stage.passSink(view) : nullptr;
      filter::varyingDarkestPass(masked ? *masked : view, grid, progress, job.threads);
      if (stage.afterPass) stage.afterPass(view);
    }
    stopIfCancelled();
    saveBmpFile(picture.bitmap(), outcome.result, input.path);
    if (job.report) outcome.roundness = compare(before, BitmapSource(picture.bitmap()));
    if (job.report && job.keepFlux) outcome.starsFitted = *fitted;
    return outcome;
  }
  ApplyOptions options;
  options.repeat = job.repeat;
  options.engine.threads = job.threads;
  stars::Step step{job.x, job.y};
  if (job.autoStep) {
    AutoStep chosen = chosenStepOrRefusal(*measured);
    xText = std::move(chosen.texts.x);
    yText = std::move(chosen.texts.y);
    step = chosen.choice.step;
    stopIfCancelled();
  }
  const auto fitted = std::make_shared<std::int64_t>(0);
  if (job.starMask) installStarMask(options, BitmapSource(picture.bitmap()), before, step, job.keepFlux, fitted);
  // Checked before the work: the files after this one are still to be
  // read, and a result written over one of them would lose it.
  FileOutcome outcome;
  outcome.result = resultPathFor(input.path, xText, yText, job.outputDir, false);
  checkResult(outcome.result, index);
  claim(outcome.result, input);
  // --auto alone ends as the plain run of its step would: in bands, from
  // the picture it has read, without the planes.
  if (job.autoStep && autoStepStreams(job, step)) {
    std::optional<std::shared_future<void>> written = guess.take(step, outcome.result);
    if (written) {
      reportPassesDone(progress);
    } else {
      written = streamHeld(picture.bitmap(), input.path, outcome.result, step, progress);
    }
    if (written) {
      written->get();
      stopIfCancelled();
      return outcome;
    }
  }
  guess.drop();  // the passes below write into the picture
  // A BMP was checked on opening; an icon or a metafile is refused here as
  // the window's Apply refuses it, by its size first, then for having no
  // bitmap.
  filter::checkFitsPlanes(picture.widthPx(), picture.heightPx());
  BitmapView view(picture.bitmap());
  runApplyPasses(view, strToInt(xText), strToInt(yText), needPlanes(), progress, options);
  stopIfCancelled();
  // The loaded file is never written, whatever link or name leads to it.
  saveBmpFile(picture.bitmap(), outcome.result, input.path);
  // The bitmap now holds what was written.
  if (job.report) outcome.roundness = compare(before, BitmapSource(picture.bitmap()));
  if (job.report && job.keepFlux) outcome.starsFitted = *fitted;
  return outcome;
}

FileOutcome Pipeline::State::runWholeSamples(const CodecEntry& codec, const Input& input, std::size_t index,
                                             const filter::ProgressFn& progress) {
  SamplePicture picture = codec.readSamples(input.path);
  std::string xText = job.xText, yText = job.yText;
  const char* starTool = job.autoStep ? "--auto" : job.starMask ? "--star-mask" : job.report ? "--report" : nullptr;
  if (starTool) refuseStarToolsOnMosaic(picture.shape(), input.name, starTool);
  // The star tools read the picture's levels at its own depth, over its
  // range, worked out only when the stars are needed.
  std::optional<stars::SampleLevels> before;
  if (job.report || job.autoStep || job.starMask) before.emplace(picture.samples(), picture.fullScale);
  // As for BMP: the report's stars, and the mask's, are found before
  // anything changes.
  const bool wholeField = job.report || job.starMask;
  const stars::StarCensus census = wholeField ? findAllStars(*before, true) : stars::StarCensus{};
  stopIfCancelled();
  std::optional<AutoMeasure> measured;
  if (job.autoStep || !job.mapFile.empty()) {
    if (!before) before.emplace(picture.samples(), picture.fullScale);
    const AutoTrials trials = [&](const AutoMeasure& m, const filter::ProgressFn& reports,
                                  const std::atomic<bool>*) {
      return chooseAutoStep(*before, job.starMask ? &census : nullptr, &m.trail, trialRun(job, reports));
    };
    if (std::optional<stars::FieldMap> map = mapFor(job, *before, measured, progress, trials)) {
      FileOutcome outcome = mappedOutcome(*map, input, index, true);
      outcome.pixelScaleArcsec = picture.pixelScaleArcsec;
      const double low = before ? before->low() : 0, high = before ? before->high() : 1;
      const filter::StepGrid grid = stepGridOf(*map);
      const auto fitted = std::make_shared<std::int64_t>(0);
      const SampleStage stage = job.starMask ? sampleStarMask(*before, census, grid, job.keepFlux, fitted) : SampleStage{};
      before.reset();  // it refers to the samples the pass replaces
      SamplePicture other = picture.sameForm();
      for (int run = 0; run < job.repeat; ++run) {
        filter::deepVaryingDarkestPass(std::as_const(picture).samples(), other.samples(), grid, progress, job.threads);
        if (stage) stage(std::as_const(picture).samples(), other.samples());
        std::swap(picture, other);
      }
      stopIfCancelled();
      codec.writeSamples(outcome.result, picture, mapHistory(map->columns, map->rows, job.repeat), input.path);
      if (job.report) outcome.roundness = compare(census, stars::SampleLevels(picture.samples(), low, high));
      if (job.report && job.keepFlux) outcome.starsFitted = *fitted;
      return outcome;
    }
  }
  stars::Step step{job.x, job.y};
  if (job.autoStep) {
    AutoStep chosen = chosenStepOrRefusal(*measured);
    xText = std::move(chosen.texts.x);
    yText = std::move(chosen.texts.y);
    step = chosen.choice.step;
    stopIfCancelled();
  }
  const auto fitted = std::make_shared<std::int64_t>(0);
  const SampleStage stage = job.starMask ? sampleStarMask(*before, census, step, job.keepFlux, fitted) : SampleStage{};
  const double low = before ? before->low() : 0, high = before ? before->high() : 1;
  before.reset();  // it refers to the samples the pass replaces
  const std::int32_t stepX = strToInt(xText);
  const std::int32_t stepY = strToInt(yText);
  FileOutcome outcome;
  outcome.pixelScaleArcsec = picture.pixelScaleArcsec;
  outcome.result = resultPathFor(input.path, xText, yText, job.outputDir, true);
  checkResult(outcome.result, index);
  claim(outcome.result, input);
  filter::EngineOptions engine;
  engine.threads = job.threads;
  runSamplePasses(picture, stepX, stepY, job.repeat, progress, engine, stage);
  stopIfCancelled();
  codec.writeSamples(outcome.result, picture, sampleHistory(stepX, stepY, job.repeat), input.path);
  if (job.report) {
    // The result read on the source's scale, so that its stars are measured
    // in the same units.
    outcome.roundness = compare(census, stars::SampleLevels(picture.samples(), low, high));
    if (job.keepFlux) outcome.starsFitted = *fitted;
  }
  return outcome;
}

Pipeline::Pipeline(Job job) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.job = std::move(job);
  // The planes (280 MB of address space) are taken by the first file that
  // needs them, not here: a batch of TIFF, PNG or FITS files that stream
  // never does.
  try {
    if (bandsServe(s.job)) s.stream = std::make_unique<StreamedApply>(s.job.threads);
  } catch (const std::system_error&) {
    // Its threads cannot be had: the planes path, which needs none, serves.
  }
}

Pipeline::~Pipeline() = default;

bool Pipeline::run(const Callbacks& callbacks) {
  State& s = *state_;
  const Job& job = s.job;
  bool anyFailed = false;
  auto deliver = [&](FileOutcome outcome) {
    if (outcome.error) anyFailed = true;
    if (callbacks.done) callbacks.done(outcome);
  };
  auto failed = [&](const Input& input) {
    FileOutcome outcome;
    outcome.input = input;
    outcome.error = std::current_exception();
    deliver(std::move(outcome));
  };
  // Banded results still being written, delivered in the order of the files.
  struct Written {
    const Input* input;
    std::string result;
    std::shared_future<void> done;
  };
  std::deque<Written> writing;
  s.cancelled = callbacks.cancelled;
  // The passes' reports are where a cancel reaches a pass under way: the
  // throw leaves the pass on its reporting thread (in the banded BMP
  // schedule a worker's, which fails the file as a read error would).
  filter::ProgressFn progress = callbacks.progress;
  if (callbacks.cancelled) {
    progress = [&callbacks](filter::Phase phase, int percent) {
      if (callbacks.cancelled()) throw ECancelled(Msg::Cancelled);
      if (callbacks.progress) callbacks.progress(phase, percent);
    };
  }
  auto finishWritten = [&](bool wait) {
    while (!writing.empty() &&
           (wait || writing.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
      if (callbacks.awaitingWrite) callbacks.awaitingWrite();
      FileOutcome outcome;
      outcome.input = *writing.front().input;
      try {
        writing.front().done.get();
        outcome.result = writing.front().result;  // banded runs make no report
      } catch (...) {
        outcome.error = std::current_exception();
      }
      deliver(std::move(outcome));
      writing.pop_front();
    }
  };
  for (std::size_t index = 0; index < job.inputs.size(); ++index) {
    const Input& input = job.inputs[index];
    if (callbacks.cancelled && callbacks.cancelled()) break;
    if (callbacks.begin) callbacks.begin(input);
    const CodecEntry* codec = codecFor(input.path);
    const Schedule schedule = scheduleFor(codec, job, s.stream != nullptr, input.path);
    if (schedule == Schedule::Banded) {
      try {
        const std::string result = resultPathFor(input.path, job.xText, job.yText, job.outputDir, false);
        s.claim(result, input);
        std::shared_future<void> done = s.stream->submit(input.path, result, job.x, job.y, progress,
                                                         [&] { s.checkResult(result, index); });
        writing.push_back({&input, result, std::move(done)});
        finishWritten(false);
      } catch (...) {
        finishWritten(true);
        failed(input);
      }
      continue;
    }
    finishWritten(true);
    if (s.stream != nullptr) s.stream->drain();
    try {
      std::optional<FileOutcome> outcome;
      if (schedule == Schedule::BandedSamples) outcome = s.runBandedSamples(input, index, progress);
      if (!outcome && codec != nullptr && codec->readSamples != nullptr) {
        outcome = s.runWholeSamples(*codec, input, index, progress);
      } else if (!outcome) {
        outcome = s.runWholeBitmap(input, index, progress);
      }
      outcome->input = input;
      deliver(std::move(*outcome));
    } catch (...) {
      failed(input);
    }
  }
  finishWritten(true);
  return !anyFailed;
}

FieldEstimate estimateField(const filter::PictureSource& picture) {
  const stars::StarSample sample = stars::sampleStars(picture);
  stars::TrailEstimate trail = estimateOf(measureTrail(picture, sample));
  return {std::move(trail), measureMap(picture, sample)};
}

FieldEstimate estimateFieldFile(const std::string& path) {
  const CodecEntry* codec = codecFor(path);
  if (codec != nullptr && codec->readSamples != nullptr) {
    const SamplePicture picture = readSamplesInBands(*codec, path, 0);
    refuseStarToolsOnMosaic(picture.shape(), path, "--estimate");
    const stars::SampleLevels levels(picture.samples(), picture.fullScale);
    FieldEstimate e = estimateField(levels);
    e.trail.pixelScaleArcsec = picture.pixelScaleArcsec;
    return e;
  }
  WholeBitmap picture = WholeBitmap::open(path, 0);
  return estimateField(BitmapSource(picture.bitmap()));
}

stars::TrailEstimate estimateFile(const std::string& path) {
  const CodecEntry* codec = codecFor(path);
  if (codec != nullptr && codec->readSamples != nullptr) {
    const SamplePicture picture = readSamplesInBands(*codec, path, 0);
    refuseStarToolsOnMosaic(picture.shape(), path, "--estimate");
    stars::TrailEstimate e = measure(stars::SampleLevels(picture.samples(), picture.fullScale));
    e.pixelScaleArcsec = picture.pixelScaleArcsec;
    return e;
  }
  WholeBitmap picture = WholeBitmap::open(path, 0);
  return measure(BitmapSource(picture.bitmap()));
}

}  // namespace destreak::pipeline
