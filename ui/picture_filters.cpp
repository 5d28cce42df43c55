#include "ui/picture_filters.h"

#include <QMimeData>
#include <QUrl>

#include "codecs/registry.h"

namespace destreak {

namespace {

// A name the workbench opens: one of a format the pipeline filters.
bool isPictureName(const QString& path) {
  const CodecEntry* codec = codecFor(path.toStdString());
  if (codec == nullptr) return false;
  for (const PictureFormat& format : pictureFormats()) {
    if (format.codec == codec) return format.filtered;
  }
  return false;
}

}  // namespace

// From the registry, so that a format added there shows here with all its
// extensions (a pattern matches the last extension, as codecFor() does).
QString pictureFileFilters() {
  QStringList all, each;
  for (const PictureFormat& format : pictureFormats()) {
    if (!format.filtered) continue;
    QStringList patterns;
    for (std::string_view extension : format.extensions) {
      patterns << QStringLiteral("*.") + QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size()));
    }
    all << patterns;
    each << QStringLiteral("%1 (%2)").arg(
                QString::fromLatin1(format.displayName.data(), static_cast<qsizetype>(format.displayName.size())),
                patterns.join(QLatin1Char(' ')));
  }
  return QStringLiteral("All pictures (%1);;").arg(all.join(QLatin1Char(' '))) + each.join(QStringLiteral(";;"));
}

QStringList droppedFiles(const QMimeData& data) {
  QStringList files;
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile() && isPictureName(url.toLocalFile())) files << url.toLocalFile();
  }
  return files;
}

}  // namespace destreak
