/*
 * Alternates the sampling and darkest-pixel passes over one view, with the planes carrying data
 * between them. Every run samples the view afresh, so run two filters what run one wrote.
 */
#include "commands/apply_passes.h"

#include <memory>

namespace destreak {

void runApplyPasses(filter::PictureSink& view, std::int32_t stepX, std::int32_t stepY, filter::PlanesRef planes,
                    const filter::ProgressFn& progress, const ApplyOptions& options) {
  const std::int32_t widthPx = view.widthPx();
  const std::int32_t heightPx = view.heightPx();
  for (int run = 0; run < options.repeat; ++run) {
    filter::samplingPass(view, widthPx, heightPx, planes, progress, options.engine);
    if (options.passSink) {
      // The sink is destroyed with this block, before afterPass works on the view.
      const std::unique_ptr<filter::PictureSink> sink = options.passSink(view);
      filter::darkestPass(*sink, stepX, stepY, widthPx, heightPx, planes, progress, options.engine);
    } else {
      filter::darkestPass(view, stepX, stepY, widthPx, heightPx, planes, progress, options.engine);
    }
    if (options.afterPass) options.afterPass(view);
  }
}

}  // namespace destreak
