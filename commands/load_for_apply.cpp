#include "commands/load_for_apply.h"

#include "filter/planes.h"
#include "platform/bmp_reader.h"

namespace destreak {

void loadPictureForApply(Picture& picture, const std::string& path) {
  const std::string extension = fileExtension(path);
  if (extension.size() == 3 && (extension[0] | 0x20) == 'b' && (extension[1] | 0x20) == 'm' &&
      (extension[2] | 0x20) == 'p') {
    const BmpSize size = peekBmpFileSize(path);
    filter::checkFitsPlanes(size.widthPx, size.heightPx);
  }
  picture.loadFromFile(path);
}

}  // namespace destreak
