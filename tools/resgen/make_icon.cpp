// Draws the program's icon, a yellow five-pointed star on a blue disc with a
// grey shadow at its lower right, and writes it as a Windows icon file with
// two 32 x 32 images (16 and 256 colours, transparent ground through the
// mask) and as a 32 x 32 PNG for the desktop's icon theme.
//
//   make_icon OUT.ico OUT.png
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPointF>

#include "indexed_image.h"

namespace {

constexpr int kSize = 32;

// The star's ten corners, outer and inner in turn, the first one up.
std::vector<QPointF> starCorners(QPointF centre, double outer, double inner) {
  std::vector<QPointF> corners;
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 == 0 ? outer : inner;
    const double a = -M_PI / 2 + i * M_PI / 5;
    corners.emplace_back(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
  }
  return corners;
}

bool inPolygon(const std::vector<QPointF>& corners, double x, double y) {
  bool inside = false;
  for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
    const QPointF& a = corners[i];
    const QPointF& b = corners[j];
    if ((a.y() > y) != (b.y() > y) && x < a.x() + (y - a.y()) * (b.x() - a.x()) / (b.y() - a.y())) inside = !inside;
  }
  return inside;
}

bool inCircle(QPointF centre, double radius, double x, double y) {
  const double dx = x - centre.x(), dy = y - centre.y();
  return dx * dx + dy * dy <= radius * radius;
}

struct Rgb {
  double r, g, b;
};

// `shaded`: the 256-colour image is antialiased and its disc has a
// gradient; the 16-colour one is flat, in the standard colours. Drawn by
// sampling each pixel on a grid of our own rather than with QPainter, whose
// antialiased blends round differently from one processor to another: the
// icon must come out the same on every machine.
QImage drawIcon(bool shaded) {
  constexpr int kGrid = 16;  // samples per pixel along each axis
  const QPointF centre(14.5, 14.5), shadowCentre(17, 17), gradientCentre(10.5, 10.5);
  constexpr double kRadius = 13.5, kGradientRadius = 18;
  const std::vector<QPointF> corners = starCorners(centre + QPointF(0, 1), 11.5, 4.6);
  const Rgb grey{128, 128, 128}, yellow{255, 255, 0}, flatBlue{0, 0, 255};
  const Rgb inner{70, 110, 255}, outer{0, 0, 160};
  QImage image(kSize, kSize, QImage::Format_ARGB32);
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      // The colour and coverage of the topmost shape at each sample, summed.
      Rgb sum{0, 0, 0};
      int covered = 0;
      const int grid = shaded ? kGrid : 1;
      for (int sy = 0; sy < grid; ++sy) {
        for (int sx = 0; sx < grid; ++sx) {
          const double x = px + (sx + 0.5) / grid, y = py + (sy + 0.5) / grid;
          const Rgb* colour = nullptr;
          Rgb disc{};
          if (inPolygon(corners, x, y)) {
            colour = &yellow;
          } else if (inCircle(centre, kRadius, x, y)) {
            if (shaded) {
              const double t = std::min(1.0, std::hypot(x - gradientCentre.x(), y - gradientCentre.y()) / kGradientRadius);
              disc = {inner.r + (outer.r - inner.r) * t, inner.g + (outer.g - inner.g) * t, inner.b + (outer.b - inner.b) * t};
              colour = &disc;
            } else {
              colour = &flatBlue;
            }
          } else if (inCircle(shadowCentre, kRadius, x, y)) {
            colour = &grey;
          }
          if (!colour) continue;
          sum.r += colour->r;
          sum.g += colour->g;
          sum.b += colour->b;
          ++covered;
        }
      }
      if (covered == 0) {
        image.setPixel(px, py, qRgba(0, 0, 0, 0));
        continue;
      }
      const auto channel = [&](double total) { return static_cast<int>(std::lround(total / covered)); };
      const int alpha = static_cast<int>(std::lround(255.0 * covered / (grid * grid)));
      image.setPixel(px, py, qRgba(channel(sum.r), channel(sum.g), channel(sum.b), alpha));
    }
  }
  return image;
}

// The standard 16 colours of 4-bit pictures.
const std::vector<std::uint32_t> kStandard16 = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

resgen::IconImage toIconImage(const QImage& image, int bitsPerPixel) {
  resgen::IconImage icon;
  icon.bitsPerPixel = bitsPerPixel;
  QImage opaque = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const bool clear = qAlpha(image.pixel(x, y)) < 128;
      icon.transparent.push_back(clear);
      if (clear) {
        opaque.setPixel(x, y, qRgb(0, 0, 0));
      } else {
        // Edge pixels keep their own colour at full strength (the image
        // is not premultiplied).
        opaque.setPixel(x, y, image.pixel(x, y) | 0xFF000000u);
      }
    }
  }
  icon.colours = bitsPerPixel == 4 ? resgen::mapToPalette(opaque, kStandard16) : resgen::reduceColours(opaque, 256);
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.ico OUT.png\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QImage shaded = drawIcon(true);
  const std::vector<resgen::IconImage> images = {toIconImage(drawIcon(false), 4), toIconImage(shaded, 8)};
  if (!resgen::writeFile(argv[1], resgen::encodeIco(images))) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  // The theme icon: the 256-colour image as it is shown, with its mask as alpha.
  QImage png(kSize, kSize, QImage::Format_ARGB32);
  const resgen::IconImage& full = images[1];
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * kSize + x;
      const std::uint32_t c = full.colours.palette[full.colours.indices[at]];
      png.setPixel(x, y, full.transparent[at] ? qRgba(0, 0, 0, 0) : (0xFF000000u | c));
    }
  }
  // A fixed compression level and no text chunks: the same pixels give the same file.
  if (!png.save(QString::fromLocal8Bit(argv[2]), "PNG", 9)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
