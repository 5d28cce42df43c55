// The ways files reach the workbench: the open dialogs' filters (every
// format the codecs read and filter, each on its own and all together, by
// the registry's extensions), and the files of a drop.
#pragma once

#include <QString>
#include <QStringList>

class QMimeData;

namespace destreak {

QString pictureFileFilters();
// The local files a drop carries whose names the workbench opens (any
// other name, and anything not a local file, is left out).
QStringList droppedFiles(const QMimeData& data);

}  // namespace destreak
