// Draws the start-up picture, the usage sheet the window shows at start, and
// writes it as the 8-bit BMP that resources/startup.bmp holds.
//
//   make_startup_picture OUT.bmp
//
// Fonts come from fonts-liberation and from nowhere else: fontconfig is given
// a configuration that lists only that package's folder, since a machine with
// fonts-liberation2 too would otherwise render "Liberation Sans" from those
// files. Text is drawn unhinted so that the output depends on the font files,
// not on the machine's font settings.
#include <cmath>
#include <cstdio>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTemporaryDir>

#include "indexed_image.h"
#include "platform/version.h"

namespace {

constexpr int kWidth = 720, kHeight = 480;

// fonts-liberation's folder on Debian (tools/install-deps installs it).
constexpr char kFontDir[] = DESTREAK_STARTUP_FONT_DIR;

// Points fontconfig at a configuration naming kFontDir alone, with a cache
// inside `dir`. Must run before the application object reads the fonts.
bool useOnlyTheStartupFonts(const QTemporaryDir& dir) {
  if (!dir.isValid() || !QFileInfo(QString::fromUtf8(kFontDir) + "/LiberationSans-Regular.ttf").isFile()) return false;
  const QString conf = dir.filePath(QStringLiteral("fonts.conf"));
  QFile file(conf);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>" +
                          QByteArray(kFontDir) + "</dir>\n  <cachedir>" + dir.filePath("cache").toUtf8() +
                          "</cachedir>\n</fontconfig>\n";
  if (file.write(text) != text.size()) return false;
  file.close();
  qputenv("FONTCONFIG_FILE", conf.toUtf8());
  qunsetenv("FONTCONFIG_PATH");
  return true;
}

QFont face(int pixelSize, bool bold = false, bool italic = false) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setItalic(italic);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
  return font;
}

// One example: the streak's direction, its measured width and length, and
// the setting that removes it (max(|X|, |Y|) = length - width).
struct Example {
  int x, y;         // the setting
  int width, length;  // measured, in pixels
};
constexpr Example kExamples[] = {{2, 4, 2, 6}, {0, 3, 7, 10}, {4, -4, 5, 9}, {5, 3, 2, 7}};

// A magnified star drawn out into a streak: cells of `cell` screen pixels,
// each a picture pixel whose brightness falls off with its distance from the
// streak's core segment.
void drawStreakedStar(QPainter& p, QPointF centre, const Example& e, double cell) {
  const double dirLength = std::hypot(e.x, e.y);
  const double ux = e.x / dirLength, uy = e.y / dirLength;
  const double radius = e.width / 2.0;
  const double half = (e.length - e.width) / 2.0;  // half the core segment
  const int reach = e.length / 2 + 2;
  for (int j = -reach; j <= reach; ++j) {
    for (int i = -reach; i <= reach; ++i) {
      // Distance from the cell's centre to the core segment.
      const double px = i, py = j;
      double t = px * ux + py * uy;
      t = std::max(-half, std::min(half, t));
      const double d = std::hypot(px - t * ux, py - t * uy);
      const double falloff = d <= radius - 0.5 ? 1.0 : std::max(0.0, 1.0 - (d - radius + 0.5) / 1.2);
      if (falloff <= 0.0) continue;
      // Hot white core, a bluish fringe.
      const int level = static_cast<int>(std::lround(255 * falloff));
      const QColor colour(level * 235 / 255, level * 240 / 255, level);
      p.fillRect(QRectF(centre.x() + (i - 0.5) * cell, centre.y() + (j - 0.5) * cell, cell - 1, cell - 1), colour);
    }
  }
  // The measured length along the streak, in red, a little past both ends.
  const double reachPx = (e.length / 2.0) * cell;
  p.setPen(QPen(QColor(230, 30, 30), 2));
  p.drawLine(QPointF(centre.x() - ux * reachPx, centre.y() - uy * reachPx),
             QPointF(centre.x() + ux * reachPx, centre.y() + uy * reachPx));
  // The measured width, across the streak at its middle.
  const double across = (e.width / 2.0) * cell;
  p.setPen(QPen(QColor(230, 30, 30), 1));
  p.drawLine(QPointF(centre.x() + uy * across, centre.y() - ux * across),
             QPointF(centre.x() - uy * across, centre.y() + ux * across));
}

// The staircase of a direction: the pixels a step of (x, y) passes through,
// as yellow square dots, y growing downward.
void drawStaircase(QPainter& p, QPointF origin, int x, int y) {
  const int steps = std::max(std::abs(x), std::abs(y));
  constexpr double kPitch = 5.0;
  for (int t = 0; t <= steps; ++t) {
    const double dx = std::round(double(t) * x / steps), dy = std::round(double(t) * y / steps);
    p.fillRect(QRectF(origin.x() + dx * kPitch, origin.y() + dy * kPitch, 4, 4), QColor(255, 230, 0));
  }
}

void drawEmblem(QPainter& p, QPointF c, double r) {
  p.setRenderHint(QPainter::Antialiasing, true);
  QRadialGradient sky(c, r);
  sky.setColorAt(0.0, QColor(30, 50, 120));
  sky.setColorAt(1.0, QColor(8, 12, 40));
  p.setPen(QPen(QColor(200, 160, 60), 5));
  p.setBrush(sky);
  p.drawEllipse(c, r, r);
  p.setPen(QPen(QColor(200, 160, 60), 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r - 9, r - 9);

  // A few small background stars.
  const QPointF stars[] = {{-50, -55}, {35, -62}, {62, -20}, {-66, 12}, {-20, -30}, {48, 40}, {-40, 52}, {10, 66}};
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 225, 255));
  for (const QPointF& s : stars) p.drawEllipse(c + s, 1.6, 1.6);

  // A streak on the left, an arrow, a round star on the right.
  p.setPen(QPen(QColor(235, 240, 255), 9, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + QPointF(-62, 14), c + QPointF(-30, -10));
  p.setPen(QPen(QColor(255, 220, 60), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + QPointF(-16, 0), c + QPointF(14, 0));
  p.drawLine(c + QPointF(14, 0), c + QPointF(6, -7));
  p.drawLine(c + QPointF(14, 0), c + QPointF(6, 7));
  QRadialGradient glow(c + QPointF(44, 0), 14);
  glow.setColorAt(0.0, QColor(255, 255, 255));
  glow.setColorAt(0.5, QColor(220, 230, 255));
  glow.setColorAt(1.0, QColor(30, 50, 120, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(c + QPointF(44, 0), 14, 14);

  p.setPen(QColor(255, 220, 60));
  p.setFont(face(20, true));
  p.drawText(QRectF(c.x() - r, c.y() + 24, 2 * r, 26), Qt::AlignCenter, QStringLiteral("DESTREAK"));
  p.setFont(face(11));
  p.setPen(QColor(200, 205, 230));
  p.drawText(QRectF(c.x() - r, c.y() - 48, 2 * r, 16), Qt::AlignCenter, QStringLiteral("round stars again"));
  p.setRenderHint(QPainter::Antialiasing, false);
}

QImage drawSheet() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing, true);

  // Top band: the heading and the rule.
  p.setPen(QColor(120, 200, 255));
  p.setFont(face(16, true));
  p.drawText(QRect(10, 5, 330, 25), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Examples of settings:"));
  p.setPen(QColor(255, 255, 255));
  p.setFont(face(14));
  p.drawText(QRect(300, 5, 410, 25), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("Largest value to set = streak length - streak width"));
  p.setPen(QColor(70, 90, 130));
  p.drawLine(10, 33, 710, 33);

  // Middle band: four panels, one example each.
  for (int k = 0; k < 4; ++k) {
    const Example& e = kExamples[k];
    const int left = 10 + k * 178;
    p.setPen(QColor(50, 60, 90));
    p.setBrush(Qt::NoBrush);
    p.drawRect(left, 40, 166, 190);
    const double cell = 13.0;
    drawStreakedStar(p, QPointF(left + 83, 126), e, cell);
    p.setFont(face(12));
    p.setPen(QColor(255, 110, 110));
    p.drawText(QRect(left + 4, 206, 158, 20), Qt::AlignCenter,
               QStringLiteral("width %1 px, length %2 px").arg(e.width).arg(e.length));

    // Below the star: its setting, then the staircase of that direction.
    p.setFont(face(15, true));
    p.setPen(QColor(255, 255, 255));
    const QString setting = QStringLiteral("X=%1 Y=%2").arg(e.x).arg(e.y);
    p.drawText(QRect(left + 10, 240, 100, 25), Qt::AlignLeft | Qt::AlignVCenter, setting);
    const int textWidth = p.fontMetrics().horizontalAdvance(setting);
    // Rising directions start low so the glyph stays in its band.
    const int top = e.y < 0 ? 242 + 5 * -e.y : 242;
    drawStaircase(p, QPointF(left + 18 + textWidth, top), e.x, e.y);
  }

  // Lower half, left: credit line, purpose, two hints, the limit.
  p.setPen(QColor(120, 200, 255));
  p.setFont(face(12, false, true));
  p.drawText(QPoint(10, 292), QStringLiteral("Destreak %1 by the Destreak authors  -  https://destreak.example.org/")
                                  .arg(QLatin1String(destreak::kVersion)));
  p.setFont(face(12));
  p.setPen(QColor(235, 235, 235));
  const char* lines[] = {
      "Purpose: modify an image so as to attenuate the tracking problems",
      "that occurred during its capture.",
      "Hint: the operation may have to be repeated to remove the lumpy,",
      "potato-shaped look of the stars completely.",
      "Hint: stretch the image to twice its size first, in order not to",
      "lose the faint stars.",
      "Images of at most 7000 x 5000 pixels.",
  };
  int y = 312;
  for (int i = 0; i < 7; ++i) {
    const bool continuation = i == 1 || i == 3 || i == 5;
    if (!continuation && i > 0) y += 4;
    p.drawText(QPoint(continuation ? 22 : 10, y), QString::fromLatin1(lines[i]));
    y += 14;
  }

  // Lower half, right: the emblem.
  drawEmblem(p, QPointF(615, 379), 94);

  // Lower left band where the controls sit: black whatever was drawn above.
  p.fillRect(QRect(0, 420, 510, 60), Qt::black);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.bmp\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QTemporaryDir fontConfig;
  if (!useOnlyTheStartupFonts(fontConfig)) {
    std::fprintf(stderr, "%s: cannot set up the fonts of %s (package fonts-liberation)\n", argv[0], kFontDir);
    return 1;
  }
  QGuiApplication app(argc, argv);
  if (QFontInfo(face(12)).family() != QStringLiteral("Liberation Sans")) {
    std::fprintf(stderr, "%s: Liberation Sans not found in %s\n", argv[0], kFontDir);
    return 1;
  }
  const resgen::IndexedImage indexed = resgen::reduceColours(drawSheet(), 256);
  if (!resgen::writeFile(argv[1], resgen::encodeBmp8(indexed))) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
