// The `destreak._destreak` extension: the engine's calls on numpy arrays and
// files. Arguments are checked here (types, shapes, limits) so that bad
// input is a Python exception, never a crash; the work itself runs with the
// GIL released. The Python package (destreak/__init__.py) holds the
// documented API over these.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "filter/deep_passes.h"
#include "filter/mosaic_passes.h"
#include "filter/varying_pass.h"
#include "pipeline/field_map_file.h"
#include "pipeline/pipeline.h"
#include "platform/errors.h"
#include "platform/int_text.h"
#include "python/array_samples.h"
#include "python/engine_calls.h"
#include "python/python_errors.h"

namespace py = pybind11;
using namespace destreak;

namespace {

// The pass `repeat` times from `input`, each followed by the stage
// `makeStage` gives (none when it is unset), made of the picture as given.
using ArrayPass = std::function<void(const ConstSamples& from, const Samples& to)>;
using StageMaker = std::function<SampleStage(const ConstSamples& picture)>;
py::array runPasses(const py::array& input, int repeat, const StageMaker& makeStage, const ArrayPass& pass) {
  if (repeat < 1) throw py::value_error("destreak: repeat must be 1 or more");
  // Read where it lies, whatever its strides (a broadcast view too: the
  // source is only read).
  const ConstSamples view = python::arraySamples(input);
  // Each further run reads the last result and writes the other array.
  python::ResultArray first(input, view.layout);
  std::optional<python::ResultArray> second;
  if (repeat > 1) second.emplace(input, view.layout);
  {
    py::gil_scoped_release released;
    // --star-mask and --keep-flux: the stage after each pass, made of the
    // stars of the picture as it was given, as destreak-cli makes it.
    const SampleStage stage = makeStage ? makeStage(view) : SampleStage{};
    pass(view, first.samples());
    if (stage) stage(view, first.samples());
    for (int run = 1; run < repeat; ++run) {
      const bool odd = run % 2 == 1;
      const Samples from = odd ? first.samples() : second->samples();
      const Samples to = odd ? second->samples() : first.samples();
      pass(from, to);
      if (stage) stage(from, to);
    }
  }
  return repeat % 2 == 1 ? first.array() : second->array();
}

// `cfa`: the Bayer pattern of a raw colour frame (the package has checked
// it), or empty. A mosaic is filtered phase by phase, as destreak-cli
// filters a file whose header names a pattern, and the star tools refuse it.
py::array applyArray(const py::array& input, std::int32_t x, std::int32_t y, int repeat, bool starMask,
                     bool keepFlux, int threads, const std::string& cfa) {
  if (repeat < 1) throw py::value_error("destreak: repeat must be 1 or more");
  if (x == 0 && y == 0) throw EInvalidOp(Msg::InvalidOp);  // before any work, as Apply
  const bool mosaic = !cfa.empty();
  if (mosaic && (starMask || keepFlux)) {
    throw EInvalidOperation(Msg::StarToolsOnMosaic, {"The array", cfa, starMask ? "star_mask" : "keep_flux"});
  }
  if (mosaic && python::arraySamples(input).layout.channels != 1) {
    throw py::value_error("destreak: a raw colour mosaic (cfa) holds one sample per pixel: give an (H, W) array");
  }
  filter::EngineOptions options;
  options.threads = threads;
  const double fullScale = python::fullScaleOf(input);
  StageMaker makeStage;
  if (starMask || keepFlux) {
    makeStage = [&](const ConstSamples& view) { return python::starMaskStage(view, fullScale, {x, y}, keepFlux); };
  }
  const auto pass = mosaic ? filter::mosaicDarkestPass : filter::deepDarkestPass;
  return runPasses(input, repeat, makeStage, [&](const ConstSamples& from, const Samples& to) {
    pass(from, to, x, y, {}, options);
  });
}

// --map: the map's JSON text (as --map-out writes it) applied to the array.
py::array applyMapArray(const py::array& input, const std::string& mapText, int repeat, bool starMask,
                        bool keepFlux, int threads) {
  if (repeat < 1) throw py::value_error("destreak: repeat must be 1 or more");
  const SampleLayout layout = python::arraySamples(input).layout;
  const filter::StepGrid grid =
      pipeline::stepGridOf(pipeline::parseFieldMap(mapText, "map", layout.widthPx, layout.heightPx));
  const double fullScale = python::fullScaleOf(input);
  StageMaker makeStage;
  if (starMask || keepFlux) {
    makeStage = [&](const ConstSamples& view) { return python::starMaskStage(view, fullScale, grid, keepFlux); };
  }
  return runPasses(input, repeat, makeStage, [&](const ConstSamples& from, const Samples& to) {
    filter::deepVaryingDarkestPass(from, to, grid, {}, threads);
  });
}

py::dict estimateDict(const stars::TrailEstimate& e) {
  py::dict d;
  d["x"] = e.step.x;
  d["y"] = e.step.y;
  d["stars"] = e.starsUsed;
  d["medianElongation"] = e.medianElongation;
  d["angleDeg"] = e.angleDeg;
  d["lengthPx"] = e.lengthPx;
  d["momentLengthPx"] = e.momentLengthPx;
  d["coherence"] = e.coherence;
  d["fwhmPx"] = e.fwhmPx;
  d["eccentricity"] = e.eccentricity;
  d["roundness"] = e.roundness;
  return d;
}

py::dict estimateArray(const py::array& array, bool field) {
  const SamplePicture picture = python::arrayPicture(array);
  if (!field) {
    stars::TrailEstimate estimate;
    {
      py::gil_scoped_release released;
      estimate = python::estimateSamples(picture);
    }
    return estimateDict(estimate);
  }
  pipeline::FieldEstimate measured;
  {
    py::gil_scoped_release released;
    measured = python::estimateFieldSamples(picture);
  }
  // As --estimate --field adds them, the map as the JSON file holds it.
  py::dict d = estimateDict(measured.trail);
  d["field"] = measured.map.uniform ? "uniform" : "varying";
  d["fieldReason"] = pipeline::fieldVerdict(measured.map);
  d["map"] = py::module_::import("json").attr("loads")(pipeline::fieldMapJson(measured.map));
  return d;
}

py::tuple autoArray(const py::array& array, int threads) {
  AutoStep chosen;
  {
    const SamplePicture picture = python::arrayPicture(array);
    py::gil_scoped_release released;
    chosen = python::autoStepForSamples(picture);
  }
  const std::int32_t x = strToInt(chosen.texts.x), y = strToInt(chosen.texts.y);
  return py::make_tuple(x, y, applyArray(array, x, y, 1, false, false, threads, ""), estimateDict(chosen.estimate));
}

py::dict reportArrays(const py::array& before, const py::array& after) {
  const SamplePicture a = python::arrayPicture(before), b = python::arrayPicture(after);
  if (a.shape().widthPx != b.shape().widthPx || a.shape().heightPx != b.shape().heightPx) {
    throw py::value_error("destreak: before and after differ in size");
  }
  stars::Roundness r;
  {
    py::gil_scoped_release released;
    r = python::reportSamples(a, b);
  }
  py::dict d;
  const bool any = r.matched > 0;
  d["elongationBefore"] = any ? py::object(py::float_(r.elongationBefore)) : py::object(py::none());
  d["elongationAfter"] = any ? py::object(py::float_(r.elongationAfter)) : py::object(py::none());
  d["starsBefore"] = r.starsBefore;
  d["starsAfter"] = r.starsAfter;
  d["matched"] = r.matched;
  d["medianRatio"] = any ? py::object(py::float_(r.medianRatio)) : py::object(py::none());
  for (const auto& [key, value] : stars::namedFigures(r.shapeBefore, r.shapeAfter))
    d[key] = any ? py::object(py::float_(value)) : py::object(py::none());
  return d;
}

python::FileRequest fileRequest(std::string xText, std::string yText, int repeat, bool starMask, bool keepFlux,
                                std::string outputDir, int threads) {
  if (repeat < 1) throw py::value_error("destreak: repeat must be 1 or more");
  python::FileRequest request;
  request.xText = std::move(xText);
  request.yText = std::move(yText);
  request.repeat = repeat;
  request.starMask = starMask;
  request.keepFlux = keepFlux;
  request.outputDir = std::move(outputDir);
  request.threads = threads;
  return request;
}

std::string applyFile(const std::string& path, std::string xText, std::string yText, int repeat, bool starMask,
                      bool keepFlux, std::string outputDir, int threads) {
  const python::FileRequest request =
      fileRequest(std::move(xText), std::move(yText), repeat, starMask, keepFlux, std::move(outputDir), threads);
  py::gil_scoped_release released;
  return python::applyFile(path, request);
}

std::string resultPath(const std::string& path, std::string xText, std::string yText, std::string outputDir) {
  return python::resultPathOf(path, fileRequest(std::move(xText), std::move(yText), 1, false, false,
                                                std::move(outputDir), 0));
}

}  // namespace

PYBIND11_MODULE(_destreak, m) {
  m.doc() = "The darkest-pixel pass of destreak on numpy arrays and files (see the destreak package).";
  python::registerErrors(m);
  m.def("apply", &applyArray, py::arg("array"), py::arg("x"), py::arg("y"), py::arg("repeat") = 1,
        py::arg("star_mask") = false, py::arg("keep_flux") = false, py::arg("threads") = 0, py::arg("cfa") = "");
  m.def("estimate", &estimateArray, py::arg("array"), py::arg("field") = false);
  m.def("apply_map", &applyMapArray, py::arg("array"), py::arg("map"), py::arg("repeat") = 1,
        py::arg("star_mask") = false, py::arg("keep_flux") = false, py::arg("threads") = 0);
  m.def("auto", &autoArray, py::arg("array"), py::arg("threads") = 0);
  m.def("report", &reportArrays, py::arg("before"), py::arg("after"));
  m.def("apply_file", &applyFile, py::arg("path"), py::arg("x"), py::arg("y"), py::arg("repeat") = 1,
        py::arg("star_mask") = false, py::arg("keep_flux") = false, py::arg("output_dir") = "",
        py::arg("threads") = 0);
  m.def("result_path", &resultPath, py::arg("path"), py::arg("x"), py::arg("y"), py::arg("output_dir") = "");
}
