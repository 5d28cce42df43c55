// Draws the program's icon, a yellow five-pointed star on a blue disc with a
// grey shadow at its lower right, and writes it as a Windows icon file with
// two 32 x 32 images (16 and 256 colours, transparent ground through the
// mask) and as a 32 x 32 PNG for the desktop's icon theme.
//
//   make_icon OUT.ico OUT.png
#include <cmath>
#include <cstdio>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "indexed_image.h"

namespace {

constexpr int kSize = 32;

QPainterPath star(QPointF centre, double outer, double inner) {
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 == 0 ? outer : inner;
    const double a = -M_PI / 2 + i * M_PI / 5;
    const QPointF point(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
    if (i == 0) path.moveTo(point); else path.lineTo(point);
  }
  path.closeSubpath();
  return path;
}

// `shaded`: the 256-colour image's disc has a gradient; the 16-colour one is
// flat, in the standard colours.
QImage drawIcon(bool shaded) {
  QImage image(kSize, kSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, shaded);
  p.setPen(Qt::NoPen);
  const QPointF centre(14.5, 14.5);
  p.setBrush(QColor(128, 128, 128));
  p.drawEllipse(centre + QPointF(2.5, 2.5), 13.5, 13.5);
  if (shaded) {
    QRadialGradient disc(centre + QPointF(-4, -4), 18);
    disc.setColorAt(0.0, QColor(70, 110, 255));
    disc.setColorAt(1.0, QColor(0, 0, 160));
    p.setBrush(disc);
  } else {
    p.setBrush(QColor(0, 0, 255));
  }
  p.drawEllipse(centre, 13.5, 13.5);
  p.setBrush(QColor(255, 255, 0));
  p.drawPath(star(centre + QPointF(0, 1), 11.5, 4.6));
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
