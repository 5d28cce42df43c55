#include "commands/apply.h"

#include <string>

#include "platform/errors.h"
#include "platform/int_text.h"
#include "commands/apply_passes.h"
#include "commands/picture_access.h"
#include "commands/result_name.h"

namespace destreak {

std::string resultPath(std::string_view fileName, std::string_view xText, std::string_view yText,
                       const ApplyOptions& options) {
  return resultPathFor(fileName, xText, yText, options.outputDir, false);
}

std::string applyToPicture(Picture& picture, std::string_view xText, std::string_view yText,
                           std::string_view fileName, filter::PlanesRef planes,
                           const filter::ProgressFn& progress, const ApplyOptions& options) {
  const std::int32_t stepX = strToInt(xText);
  const std::int32_t stepY = strToInt(yText);
  const std::int32_t widthPx = picture.widthPx();
  const std::int32_t heightPx = picture.heightPx();
  // Refused here, before the picture is touched or a caption shown.
  filter::checkFitsPlanes(widthPx, heightPx);

  PictureAccess view(picture);
  runApplyPasses(view, stepX, stepY, planes, progress, options);

  std::string path = resultPath(fileName, xText, yText, options);
  // The loaded file is never written, whatever link or name leads to it.
  picture.saveToFile(path, std::string(fileName));
  return path;
}

}  // namespace destreak
