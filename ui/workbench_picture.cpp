/*
 * Gives two kinds of picture, deep samples and the older bitmap, icon or metafile, one way to be
 * read by pixel and channel. After open or adopt just one of samples_ and picture_ is set, and the
 * accessors branch on which. The range in low_ and high_ is settled once on opening; stored
 * fetches the raw value, which storedText prints and normalised maps through that range.
 */
#include "ui/workbench_picture.h"

#include <algorithm>
#include <cmath>

#include "codecs/registry.h"

namespace destreak {

std::unique_ptr<WorkbenchPicture> WorkbenchPicture::open(const std::string& path) {
  const CodecEntry* codec = codecFor(path);
  // Without a sample reader the file is loaded as a Picture, and the range keeps its default of 0
  // to 255.
  if (codec != nullptr && codec->readSamples != nullptr) return adopt(codec->readSamples(path), path);
  auto opened = std::make_unique<WorkbenchPicture>();
  opened->path_ = path;
  opened->picture_ = std::make_unique<Picture>();
  opened->picture_->loadFromFile(path);
  return opened;
}

std::unique_ptr<WorkbenchPicture> WorkbenchPicture::adopt(SamplePicture samples, const std::string& path) {
  auto opened = std::make_unique<WorkbenchPicture>();
  opened->path_ = path;
  opened->samples_ = std::make_unique<SamplePicture>(std::move(samples));
  {
    const SamplePicture& s = *opened->samples_;
    const SampleType kind = s.shape().kind;
    if (kind == SampleType::Float32 || kind == SampleType::Float64) {
      // Stackers write floats on [0, 1]; others on their own scale: take
      // the larger, so that a [0, 1] frame keeps its place.
      double lo = 0, hi = 1;
      // 64-bit, because the product of the two can pass what an int holds: 50000 x 50000 is 2.5
      // billion.
      const std::int64_t w = s.shape().widthPx, h = s.shape().heightPx;
      // Every step-th pixel in reading order, reached directly: the walk
      // costs the samples it reads, not the frame's size.
      const std::int64_t step = std::max<std::int64_t>(1, (w * h) / 1'000'000);
      const int channels = opened->channels();
      for (std::int64_t at = 0; at < w * h; at += step) {
        const int x = static_cast<int>(at % w), y = static_cast<int>(at / w);
        for (int c = 0; c < channels; ++c) {
          const double v = opened->stored(x, y, c) * s.scale + s.zero;
          // One infinity would stretch the range without end and flatten the picture.
          if (!std::isfinite(v)) continue;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      opened->low_ = lo;
      opened->high_ = hi;
    } else {
      // The low end is never above 0 and the high end is above it, so normalised does not divide
      // by zero. A zero of 32768 leaves the low end at 0.
      opened->low_ = std::min(0.0, s.zero);
      opened->high_ = s.fullScale > 0 ? s.fullScale : 255;
    }
  }
  return opened;
}

QSize WorkbenchPicture::size() const {
  if (samples_) return {samples_->shape().widthPx, samples_->shape().heightPx};
  return {picture_->widthPx(), picture_->heightPx()};
}

int WorkbenchPicture::channels() const {
  // Two colour channels count as grey, and a fourth is not shown.
  if (samples_) return samples_->shape().colourChannels >= 3 ? 3 : 1;
  return 3;
}

QString WorkbenchPicture::formText() const {
  const QSize s = size();
  QString text = QStringLiteral("%1 x %2, ").arg(s.width()).arg(s.height());
  if (samples_) {
    const SampleShape& shape = samples_->shape();
    const bool isFloat = shape.kind == SampleType::Float32 || shape.kind == SampleType::Float64;
    const bool isSigned = shape.kind == SampleType::Int16 || shape.kind == SampleType::Int32;
    text += QStringLiteral("%1-bit %2").arg(sampleBytes(shape.kind) * 8).arg(
        isFloat ? QStringLiteral("float") : isSigned ? QStringLiteral("signed") : QStringLiteral("integer"));
    if (shape.channels == 1) return text + QStringLiteral(", grey");
    return text + QStringLiteral(", %1 %2").arg(shape.channels).arg(shape.planar ? QStringLiteral("planes")
                                                                                   : QStringLiteral("channels"));
  }
  if (picture_->kind() == GraphicKind::Bitmap) {
    return text + QStringLiteral("%1-bit BMP").arg(picture_->bitmap().format().bitsPerPixel);
  }
  return text + (picture_->kind() == GraphicKind::Icon ? QStringLiteral("icon") : QStringLiteral("metafile"));
}

double WorkbenchPicture::stored(int x, int y, int c) const {
  if (samples_) {
    const SamplePicture& s = *samples_;
    // The strides count samples, so the sum is turned into bytes only in the next line. With
    // strides of 3, 300 and 1, channel 1 at (2, 1) is sample 6 + 300 + 1 = 307, or byte 614 at 16
    // bits. The position is not checked.
    const std::ptrdiff_t at = x * s.pixelStride() + y * s.rowStride() + c * s.planeStride();
    return storedValue(s.shape().kind, s.origin() + at * static_cast<std::ptrdiff_t>(s.sampleBytes()));
  }
  if (picture_->kind() != GraphicKind::Bitmap) {
    // Icons and metafiles have no bitmap to read here, so the value comes from the image made for
    // display.
    const QRgb rgb = picture_->displayImage().pixel(x, y);
    return c == 0 ? qRed(rgb) : c == 1 ? qGreen(rgb) : qBlue(rgb);
  }
  const auto word = static_cast<std::uint32_t>(picture_->bitmap().pixel(x, y));
  // Red is the lowest byte: 0x00336699 gives 153, 102 and 51 for channels 0, 1 and 2.
  return static_cast<double>((word >> (8 * c)) & 0xFF);
}

double WorkbenchPicture::normalised(int x, int y, int c) const {
  double v = stored(x, y, c);
  if (samples_) v = v * samples_->scale + samples_->zero;
  // Clamping would let a NaN through, so it is shown as the low end. On a range of 0 to 2, a value
  // of 0.5 gives 0.25.
  if (!std::isfinite(v)) return 0;
  return std::clamp((v - low_) / (high_ - low_), 0.0, 1.0);
}

// Prints the raw values, before scale and zero are applied, so they can differ from what the
// stretch works on.
QString WorkbenchPicture::storedText(int x, int y) const {
  const bool isFloat = samples_ && (samples_->shape().kind == SampleType::Float32 ||
                                    samples_->shape().kind == SampleType::Float64);
  auto one = [&](int c) {
    const double v = stored(x, y, c);
    return isFloat ? QString::number(v, 'g', 6) : QString::number(static_cast<long long>(v));
  };
  if (channels() == 1) return one(0);
  return QStringLiteral("R %1  G %2  B %3").arg(one(0), one(1), one(2));
}

}  // namespace destreak
