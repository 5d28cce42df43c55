// Which codec a file goes to, by its name's extension: the one place the
// extension rule is written. Icons and metafiles are known here too, so that
// they can be refused by name, though no filter runs on them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/sample_picture.h"
#include "codecs/sample_rows.h"

namespace destreak {

enum class FileFormat { Bmp, Tiff, Png, Fits, Icon, Metafile, Xisf };

// The text after the last dot that comes after the last "/", "\" or ":";
// empty when there is none. The separators are the original's path rule,
// kept for names typed with them.
std::string fileExtension(std::string_view path);

// One row of the registry. The deep formats read into and write back from a
// SamplePicture in the file's own form; BMP goes through BmpFile
// (bmp_reader.h), icons and metafiles only through their headers.
struct CodecEntry {
  FileFormat format;
  // A result of this format is named with the source's own extension (the
  // deep formats); a BMP result takes ".bmp" in place of the last four
  // characters, as the window names it.
  bool resultKeepsExtension;
  // Null unless the picture is read as samples at the file's own depth.
  SamplePicture (*readSamples)(const std::string& path);
  // `history` names the step for formats that record it (FITS HISTORY, an
  // XISF FITSKeyword HISTORY);
  // `sourcePath` names the file that must never be replaced (AtomicFile).
  void (*writeSamples)(const std::string& path, const SamplePicture& picture, const std::string& history,
                       const std::string& sourcePath);
  // The same a band of rows at a time (sample_rows.h), for the deep
  // formats: the header first, before any pixel memory; null otherwise.
  std::unique_ptr<SampleRowReader> (*openRows)(const std::string& path);
  std::unique_ptr<SampleRowWriter> (*createRows)(const std::string& path, const SampleHeader& header,
                                                 const std::string& history, const std::string& sourcePath);
};

// One format as people pick it: its name in an open dialog and every
// extension (lower case) codecFor() takes for it.
struct PictureFormat {
  const CodecEntry* codec;
  std::string_view displayName;
  std::span<const std::string_view> extensions;
  // Whether the pipeline filters it: icons and metafiles are known only so
  // that they can be refused by name.
  bool filtered;
};

// Every format codecFor() knows, in the order the open dialogs list them.
std::span<const PictureFormat> pictureFormats();

// By extension, any case: bmp; tif, tiff; png; fits, fit, fts; ico; wmf,
// emf; xisf. Null for anything else.
const CodecEntry* codecFor(std::string_view path);

// Whether `path` names a BMP file ("bmp", any case).
bool isBitmapFileName(std::string_view path);

}  // namespace destreak
