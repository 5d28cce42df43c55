#include "ui/picture_filters.h"

#include <QMimeData>
#include <QUrl>

namespace destreak {

// The extensions codecFor() takes for the formats the pipeline filters
// (icons and metafiles are known to it only to be refused).
QString pictureFileFilters() {
  struct Row {
    const char* name;
    const char* patterns;
  };
  static constexpr Row kRows[] = {
      {"BMP", "*.bmp"}, {"TIFF", "*.tif *.tiff"}, {"PNG", "*.png"}, {"FITS", "*.fits *.fit *.fts"}};
  QStringList all, each;
  for (const Row& row : kRows) {
    all << QString::fromLatin1(row.patterns);
    each << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(row.name), QString::fromLatin1(row.patterns));
  }
  return QStringLiteral("All pictures (%1);;").arg(all.join(QLatin1Char(' '))) + each.join(QStringLiteral(";;"));
}

QStringList droppedFiles(const QMimeData& data) {
  QStringList files;
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  return files;
}

}  // namespace destreak
