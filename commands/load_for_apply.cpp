/*
 * Checks a bitmap's claimed size against the planes before loading it; files with other extensions
 * go straight to the load.
 */
#include "commands/load_for_apply.h"

#include "filter/planes.h"
#include "codecs/bmp_reader.h"

namespace destreak {

void loadPictureForApply(Picture& picture, const std::string& path) {
  if (isBitmapFileName(path)) {
    const BmpSize size = peekBmpFileSize(path);
    filter::checkFitsPlanes(size.widthPx, size.heightPx);
  }
  picture.loadFromFile(path);
}

}  // namespace destreak
