// A picture file as the workbench holds it: opened by its codec (the deep
// formats as samples at the file's own depth, a BMP, icon or metafile as the
// main window holds it), with the words for its form and the values it
// stores at a pixel. Nothing here changes a sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QSize>
#include <QString>

#include "codecs/sample_picture.h"
#include "commands/picture.h"

namespace destreak {

class WorkbenchPicture {
 public:
  // Throws what the codec throws (in the message table's words).
  static std::unique_ptr<WorkbenchPicture> open(const std::string& path);
  // Samples already read (named `path`).
  static std::unique_ptr<WorkbenchPicture> adopt(SamplePicture samples, const std::string& path);

  const std::string& path() const { return path_; }
  QSize size() const;
  // 1 (grey) or 3 colour channels, alpha left out.
  int channels() const;
  // "6248 x 4176, 32-bit float, 3 planes".
  QString formText() const;
  // The values stored at (x, y), inside the picture: "R 812  G 790  B 1033"
  // or "0.01234" for grey; floats as stored, integers as integers.
  QString storedText(int x, int y) const;

  // The sample of channel `c` at (x, y) on [0, 1] of the picture's range
  // (see range()); what the screen stretch maps.
  double normalised(int x, int y, int c) const;
  // A float picture's range is its own (at least [0, 1]); an integer's is
  // its format's full scale.
  double rangeLow() const { return low_; }
  double rangeHigh() const { return high_; }

  bool deep() const { return samples_ != nullptr; }
  const SamplePicture* samples() const { return samples_.get(); }
  const Picture* picture() const { return picture_.get(); }

 private:
  double stored(int x, int y, int c) const;

  std::string path_;
  std::unique_ptr<SamplePicture> samples_;
  std::unique_ptr<Picture> picture_;
  double low_ = 0, high_ = 255;
};

}  // namespace destreak
