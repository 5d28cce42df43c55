/*
 * Turns star and trail measurements into one-line JSON objects and drives the estimate run over a
 * list of files. Both line builders grow a string from its opening brace and add keys through one
 * helper, which judges from the string's length whether a comma is due. The run measures a file,
 * lets a given pixel scale replace the measured one, then builds and prints the line; when a field
 * map is wanted, it reopens the finished line to add the map's keys. A file that fails does not
 * stop the ones after it.
 */
#include "app/cli_stars.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/cli_text.h"
#include "pipeline/field_map_file.h"
#include "pipeline/pipeline.h"
#include "platform/atomic_file.h"

namespace destreak::cli {
namespace {

void appendString(std::string& out, std::string_view text) { appendJsonString(out, text); }

// Fixed three decimals, whatever the locale says.
void appendNumber(std::string& out, double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  out.append(buf, r.ptr);
}

// The string must already hold its opening brace: at length 1 the key is the first and gets no
// comma, at any greater length one is put before it.
void appendKey(std::string& out, std::string_view key) {
  out += out.size() > 1 ? "," : "";
  appendString(out, key);
  out.push_back(':');
}

// The map as a file of its own, replaced whole or not at all.
void writeMapFile(const std::string& path, const std::string& map) {
  AtomicFile out(path);
  out.write(map.data(), map.size());
  out.write("\n", 1);
  out.commit();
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
  for (const auto& [key, value] : {std::pair{"fwhmPx", e.fwhmPx}, std::pair{"eccentricity", e.eccentricity},
                                    std::pair{"roundness", e.roundness}}) {
    appendKey(out, key);
    appendNumber(out, value);
  }
  // A scale of 0 means none is known, and both keys are left out. With fwhmPx 3.2 and a scale of
  // 1.5, fwhmArcsec is printed as 4.800.
  if (e.pixelScaleArcsec > 0) {
    appendKey(out, "pixelScaleArcsec");
    appendNumber(out, e.pixelScaleArcsec);
    appendKey(out, "fwhmArcsec");
    appendNumber(out, e.fwhmPx * e.pixelScaleArcsec);
  }
  out += "}";
  return out;
}

// With no star matched the medians have nothing to stand on, so they become null while their keys
// stay; the star counts are still printed.
std::string reportLine(std::string_view file, std::string_view result, const stars::Roundness& r,
                       std::optional<std::int64_t> starsFitted, double pixelScaleArcsec) {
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
  // The matched stars' shape before and after; null with none matched.
  for (const auto& [key, value] : stars::namedFigures(r.shapeBefore, r.shapeAfter)) {
    appendKey(out, key);
    if (r.matched > 0) appendNumber(out, value); else out += "null";
  }
  // Tests for presence, not value: a count of 0 is still printed.
  if (starsFitted) {
    appendKey(out, "starsFitted");
    out += std::to_string(*starsFitted);
  }
  if (pixelScaleArcsec > 0) {
    appendKey(out, "pixelScaleArcsec");
    appendNumber(out, pixelScaleArcsec);
    for (const auto& [key, px] : {std::pair{"fwhmBeforeArcsec", r.shapeBefore.fwhmPx}, std::pair{"fwhmAfterArcsec", r.shapeAfter.fwhmPx}}) {
      appendKey(out, key);
      if (r.matched > 0) appendNumber(out, px * pixelScaleArcsec); else out += "null";
    }
  }
  out += "}";
  return out;
}

int runEstimate(const std::vector<std::string>& files, bool field, const std::string& mapOut, double pixelScaleArcsec) {
  bool anyFailed = false;
  for (const std::string& file : files) {
    try {
      const std::string path = absolutePath(file);
      std::string line;
      if (!field && mapOut.empty()) {
        stars::TrailEstimate e = pipeline::estimateFile(path);
        if (pixelScaleArcsec > 0) e.pixelScaleArcsec = pixelScaleArcsec;
        line = estimateLine(path, e);
      } else {
        pipeline::FieldEstimate measured = pipeline::estimateFieldFile(path);
        if (pixelScaleArcsec > 0) measured.trail.pixelScaleArcsec = pixelScaleArcsec;
        const std::string map = pipeline::fieldMapJson(measured.map);
        line = estimateLine(path, measured.trail);
        line.pop_back();  // the closing brace: the field's keys go inside
        appendKey(line, "field");
        appendString(line, measured.map.uniform ? "uniform" : "varying");
        appendKey(line, "fieldReason");
        appendString(line, pipeline::fieldVerdict(measured.map));
        appendKey(line, "map");
        // Line breaks between the map's JSON tokens become spaces, so the output stays one line
        // per file; the map string itself keeps them for the file written below.
        for (const char c : map) line += c == '\n' ? ' ' : c;
        line += "}";
        // Written before the line is printed, so a failed write leaves only the message on stderr
        // and no line on stdout.
        if (!mapOut.empty()) writeMapFile(mapOut, map);
      }
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    } catch (...) {
      // Names the file as it was given, since making the path absolute may be what failed.
      std::fprintf(stderr, "%s: %s\n", file.c_str(), failureText(std::current_exception()).c_str());
      anyFailed = true;
    }
  }
  return anyFailed ? 1 : 0;
}

}  // namespace destreak::cli
